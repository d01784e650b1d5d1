#pragma once

namespace korva::test {

// Moves the calling thread into a network namespace of its own that holds
// only a loopback interface (brought up), so that processes it starts can
// only ever reach 127.0.0.1 and ::1. False when the system does not allow it.
bool enter_private_network();

// As enter_private_network, with the local-network discovery group
// (224.0.0.0/4) and the limited broadcast routed onto the loopback interface,
// so discovery datagrams reach this namespace's own sockets and nothing else.
bool enter_private_lan();

}  // namespace korva::test
