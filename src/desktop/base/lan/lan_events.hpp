#pragma once

#include <string>

#include "desktop/base/lan/datagrams.hpp"

namespace korva::desktop {

// A valid announcement of another device, heard by the listener or a refresh.
struct LanDeviceSeen {
  LanAnnouncement announcement;
  // The sender's IP address, dotted decimal, no port.
  std::string source_address;
};

// A goodbye of another device.
struct LanDeviceGone {
  std::string device_id;
  // Where it came from: only the address a device was seen at may remove it.
  std::string source_address;
};

// A refresh's search window has ended.
struct LanRefreshFinished {};

}  // namespace korva::desktop
