// The session broker program: no arguments, no configuration, no files.
#include "LinkBroker/BrokerListener.hpp"

int main() { return tovel::linkbroker::runBrokerProcess(); }
