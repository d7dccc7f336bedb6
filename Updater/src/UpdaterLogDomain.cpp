#include "Updater/UpdaterLogDomain.hpp"
