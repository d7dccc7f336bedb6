// The update agent program: no arguments. systemd's socket unit starts it on
// demand and passes it the service's socket; started directly, it makes its
// own (Platform/Xpc/XPCListener.hpp).
#include "Updater/Service.hpp"

int main() { return tovel::updater::Service::main(); }
