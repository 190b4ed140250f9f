#include "scanner_testbed.h"

#include <umockdev.h>

#include <errno.h>
#include <unistd.h>

#include <stdexcept>

ScannerTestbed::ScannerTestbed() : testbed_(umockdev_testbed_new()), syspaths_(64) {}

ScannerTestbed::~ScannerTestbed() { g_object_unref(testbed_); }

std::string ScannerTestbed::Node(int number) { return "/dev/input/event" + std::to_string(number); }

std::string ScannerTestbed::Add(int number, Kind kind) {
  const std::string n = std::to_string(number);
  std::string parents;
  std::string base;
  if (kind == kPlatformKeyboard) {
    base = "/devices/platform/i8042/serio" + n;
    parents = "P: " + base + "\nE: SUBSYSTEM=serio\n\nP: /devices/platform/i8042\nE: SUBSYSTEM=platform\n\n";
  } else {
    base = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + n + "/1-" + n + ":1.0";
    parents = "P: " + base + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n\n" + "P: /devices/pci0000:00/0000:00:14.0/usb1/1-" +
              n + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=05e0\nA: idProduct=1200\n\n";
  }
  const std::string input = base + "/input/input" + n;
  const std::string event = input + "/event" + n;
  const std::string classes = kind == kUsbMouse ? "E: ID_INPUT_MOUSE=1\n" : "E: ID_INPUT_KEYBOARD=1\nE: ID_INPUT_KEY=1\n";
  // Parents first, so that the device's "add" finds them.
  const std::string description = parents + "P: " + input + "\nE: SUBSYSTEM=input\nE: ID_INPUT=1\n" + classes + "\n" +
                                  "P: " + event + "\nN: input/event" + n + "\nE: SUBSYSTEM=input\nE: DEVNAME=" + Node(number) +
                                  "\nE: ID_INPUT=1\n" + classes + "\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("umockdev: " + message);
  }
  syspaths_.at(static_cast<size_t>(number)) = "/sys" + event;
  return syspaths_[static_cast<size_t>(number)];
}

void ScannerTestbed::Uevent(int number, const char* action) {
  umockdev_testbed_uevent(testbed_, syspaths_.at(static_cast<size_t>(number)).c_str(), action);
}

bool ScannerTestbed::Send(int number, const std::vector<input_event>& events, size_t piece) {
  const int fd = umockdev_testbed_get_dev_fd(testbed_, Node(number).c_str());
  if (fd < 0) return false;
  const char* bytes = reinterpret_cast<const char*>(events.data());
  size_t left = events.size() * sizeof(input_event);
  while (left > 0) {
    const size_t chunk = piece == 0 || piece > left ? left : piece;
    const ssize_t n = write(fd, bytes, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}
