// Test support: a umockdev test bed with input devices the way the kernel and
// udev describe barcode scanners and other keyboards, and the other end of
// their evdev nodes.
#pragma once

#include <linux/input.h>

#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

class ScannerTestbed {
 public:
  enum Kind {
    kUsbKeyboard,       // a scanner: keyboard class on a USB parent
    kPlatformKeyboard,  // keyboard class without a USB parent
    kUsbMouse,          // USB, but not a keyboard
  };

  // Creates the test bed and points the mocked /sys and /dev at it.
  ScannerTestbed();
  ~ScannerTestbed();
  ScannerTestbed(const ScannerTestbed&) = delete;
  ScannerTestbed& operator=(const ScannerTestbed&) = delete;

  // Adds input device `number` with the node "/dev/input/event<number>" (an
  // "add" uevent goes out); returns its sysfs path.
  std::string Add(int number, Kind kind = kUsbKeyboard);
  static std::string Node(int number);
  // Sends a uevent ("add", "remove") for a device added before.
  void Uevent(int number, const char* action);
  // Writes events to the node's other end, in pieces of `piece` bytes
  // (0: all at once). True when everything was written.
  bool Send(int number, const std::vector<input_event>& events, size_t piece = 0);

 private:
  UMockdevTestbed* testbed_;
  std::vector<std::string> syspaths_;
};
