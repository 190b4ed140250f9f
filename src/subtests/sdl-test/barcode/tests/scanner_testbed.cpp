/*
 * Describes input devices to a umockdev test bed together with their parent devices, so that udev
 * lookups see a USB keyboard, a platform keyboard or a USB mouse. Optionally it attaches an ioctl
 * handler that counts and answers EVIOCGRAB. Sysfs paths and grab watches are kept in slots
 * indexed by device number. Add must come before Uevent for the same number. Grab counters are
 * written on umockdev's thread and read by the test, hence atomic. Send writes raw input_event
 * bytes into the node's other end.
 */
#include "scanner_testbed.h"

#include <umockdev.h>

#include <errno.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Device numbers run from 0 to 63. At any higher number, .at throws out_of_range.
constexpr size_t kMaxNumber = 64;

}  // namespace

// Both vectors are sized up front, so a device's slot can be addressed by its number.
ScannerTestbed::ScannerTestbed() : testbed_(umockdev_testbed_new()), syspaths_(kMaxNumber), watches_(kMaxNumber) {}

// Only watched nodes hold a handler reference to release.
ScannerTestbed::~ScannerTestbed() {
  g_object_unref(testbed_);
  for (const auto& watch : watches_) {
    if (watch && watch->handler != nullptr) g_object_unref(watch->handler);
  }
}

std::string ScannerTestbed::Node(int number) { return "/dev/input/event" + std::to_string(number); }

// For number 3 as a USB keyboard: the interface is .../usb1/1-3/1-3:1.0, the event device is
// .../input/input3/event3 with node /dev/input/event3, and the result is "/sys" followed by that
// path.
std::string ScannerTestbed::Add(int number, Kind kind, Grab grab) {
  const std::string n = std::to_string(number);
  std::string parents;
  std::string base;
  if (kind == kPlatformKeyboard) {
    base = "/devices/platform/i8042/serio" + n;
    parents = "P: " + base + "\nE: SUBSYSTEM=serio\n\n" + "P: /devices/platform/i8042\nE: SUBSYSTEM=platform\n\n";
  } else {
    const std::string usb_device = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + n;
    base = usb_device + "/1-" + n + ":1.0";
    parents = "P: " + base + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n\n" + "P: " + usb_device +
              "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=05e0\nA: idProduct=1200\n\n";
  }
  const std::string input = base + "/input/input" + n;
  const std::string event = input + "/event" + n;
  // A mouse gets ID_INPUT_MOUSE only, without the keyboard properties, though its parents are USB.
  const std::string classes =
      kind == kUsbMouse ? "E: ID_INPUT_MOUSE=1\n" : "E: ID_INPUT_KEYBOARD=1\nE: ID_INPUT_KEY=1\n";
  // Parents first, so that the device's "add" finds them.
  std::string description = parents;
  description += "P: " + input + "\nE: SUBSYSTEM=input\nE: ID_INPUT=1\n" + classes + "\n";
  description += "P: " + event + "\nN: input/event" + n + "\nE: SUBSYSTEM=input\nE: DEVNAME=" + Node(number) + "\n";
  description += "E: ID_INPUT=1\n" + classes + "\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("umockdev: " + message);
  }
  // Attached after the description is added, so the node already exists to attach to.
  if (grab != kGrabNotWatched) Watch(number, grab == kGrabRefused);
  // Kept so that Uevent can address the device by number later.
  syspaths_.at(static_cast<size_t>(number)) = "/sys" + event;
  return syspaths_[static_cast<size_t>(number)];
}

// Runs on umockdev's own thread for each ioctl on the node.
static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
  auto* watch = static_cast<ScannerTestbed::GrabWatch*>(data);
  // Only grab requests are counted and answered here; any other request is returned unhandled.
  if (umockdev_ioctl_client_get_request(client) != EVIOCGRAB) return FALSE;
  watch->grabs.fetch_add(1);
  // A refused grab completes with -1 and EBUSY.
  if (watch->refuse) umockdev_ioctl_client_complete(client, -1, EBUSY);
  else umockdev_ioctl_client_complete(client, 0, 0);
  return TRUE;
}

void ScannerTestbed::Watch(int number, bool refuse) {
  auto watch = std::make_unique<GrabWatch>();
  watch->refuse = refuse;
  watch->handler = umockdev_ioctl_base_new();
  // The pointer handed to the signal stays valid, because moving the unique_ptr into watches_ does
  // not move the GrabWatch itself.
  g_signal_connect(watch->handler, "handle-ioctl", G_CALLBACK(on_ioctl), watch.get());
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, Node(number).c_str(), watch->handler, &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("umockdev: " + message);
  }
  // Replaces any earlier watch held for the same number.
  watches_.at(static_cast<size_t>(number)) = std::move(watch);
}

int ScannerTestbed::Grabs(int number) const {
  const auto& watch = watches_.at(static_cast<size_t>(number));
  return watch ? watch->grabs.load() : 0;
}

void ScannerTestbed::Uevent(int number, const char* action) {
  umockdev_testbed_uevent(testbed_, syspaths_.at(static_cast<size_t>(number)).c_str(), action);
}

// Writes up to piece bytes at a time, so a piece of 7 cuts events mid-structure. A short write
// advances by what was written, EINTR is retried, and a zero or failed write returns false.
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
