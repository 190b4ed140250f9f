// Test support: a umockdev test bed with input devices the way the kernel and
// udev describe barcode scanners and other keyboards, and the other end of
// their evdev nodes.
#pragma once

#include <linux/input.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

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

  // What the node answers to a request for exclusive use (EVIOCGRAB).
  enum Grab {
    kGrabNotWatched,  // whatever the mocked node does
    kGrabGranted,     // counted, granted
    kGrabRefused,     // counted, refused as busy
  };

  // Adds input device `number` with the node "/dev/input/event<number>" (an
  // "add" uevent goes out); returns its sysfs path.
  std::string Add(int number, Kind kind = kUsbKeyboard, Grab grab = kGrabNotWatched);
  static std::string Node(int number);
  // Sends a uevent ("add", "remove") for a device added before.
  void Uevent(int number, const char* action);
  // Writes events to the node's other end, in pieces of `piece` bytes
  // (0: all at once). True when everything was written.
  bool Send(int number, const std::vector<input_event>& events, size_t piece = 0);
  // Requests for exclusive use that reached a watched node.
  int Grabs(int number) const;

  struct GrabWatch {
    bool refuse = false;
    std::atomic<int> grabs{0};
    UMockdevIoctlBase* handler = nullptr;
  };

 private:
  void Watch(int number, bool refuse);

  UMockdevTestbed* testbed_;
  std::vector<std::string> syspaths_;
  std::vector<std::unique_ptr<GrabWatch>> watches_;
};
