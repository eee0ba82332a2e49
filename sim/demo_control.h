// The control-panel part of `j62sim demo`: user processes of the machine talk to the J62's
// driver through the control IOCTL as the panel and an ASIO host do.
#pragma once

namespace j62sim {

// A "panel" process opens the J62 through DeviceList, checks the protocol version, reads the
// settings and maps the status block; an "asio host" process streams through the ASIO slot
// while the panel prints the live values of its mapping. Returns 0 when every step worked.
int RunControlDemo();

} // namespace j62sim
