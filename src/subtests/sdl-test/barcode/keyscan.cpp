/*
 * Runs a background thread that finds USB keyboard-class input devices through udev, watches them
 * and hot-plug events with epoll, and turns key presses into a scan ended by Enter. In burn mode,
 * a scan of the expected length is held, and a second identical scan is written to the key store.
 * In read mode, each accepted scan is only held for the page to compare. The page reads the scan
 * state and held scan under s->lock through keyscan_snapshot, while the device slots are changed
 * without the lock. keyscan_start and keyscan_stop bracket the thread, which calls the report
 * callback with the saved flag as it exits.
 */
#include "keyscan.h"

#include "key_store.h"

#include <errno.h>
#include <fcntl.h>
#include <libudev.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct keyscan_key {
  unsigned short code;
  char normal;
  char shifted;
};

// Letters are upper case with or without Shift, so a label scanned in lower
// case reads as upper case; Shift with a digit gives 0, a bad character.
constexpr keyscan_key keyscan_keymap[] = {
    {KEY_A, 'A', 'A'}, {KEY_B, 'B', 'B'}, {KEY_C, 'C', 'C'}, {KEY_D, 'D', 'D'}, {KEY_E, 'E', 'E'},
    {KEY_F, 'F', 'F'}, {KEY_G, 'G', 'G'}, {KEY_H, 'H', 'H'}, {KEY_I, 'I', 'I'}, {KEY_J, 'J', 'J'},
    {KEY_K, 'K', 'K'}, {KEY_L, 'L', 'L'}, {KEY_M, 'M', 'M'}, {KEY_N, 'N', 'N'}, {KEY_O, 'O', 'O'},
    {KEY_P, 'P', 'P'}, {KEY_Q, 'Q', 'Q'}, {KEY_R, 'R', 'R'}, {KEY_S, 'S', 'S'}, {KEY_T, 'T', 'T'},
    {KEY_U, 'U', 'U'}, {KEY_V, 'V', 'V'}, {KEY_W, 'W', 'W'}, {KEY_X, 'X', 'X'}, {KEY_Y, 'Y', 'Y'},
    {KEY_Z, 'Z', 'Z'}, {KEY_1, '1', 0},   {KEY_2, '2', 0},   {KEY_3, '3', 0},   {KEY_4, '4', 0},
    {KEY_5, '5', 0},   {KEY_6, '6', 0},   {KEY_7, '7', 0},   {KEY_8, '8', 0},   {KEY_9, '9', 0},
    {KEY_0, '0', 0},   {KEY_ENTER, '\r', '\r'},
};

// Linear search of the map; an unmapped code yields null, which makes the current scan invalid.
const keyscan_key* find_key(unsigned short code) {
  for (const keyscan_key& key : keyscan_keymap) {
    if (key.code == code) return &key;
  }
  return nullptr;
}

// Sets the new state and drops the characters gathered so far, so the next key starts a fresh
// scan; first_scan is left as it was.
void reject_scan(keyscan* s, int state) {
  s->state = state;
  s->scan_length = 0;
}

// True when the store already holds exactly `value`.
bool store_holds(const keyscan* s, const char* value, int length) {
  // A failed read or a different length counts as not held, and the caller then writes.
  char stored[KEY_DATA_MAX] = {};
  int stored_length = 0;
  return key_data_read(s->name.c_str(), stored, sizeof stored, &stored_length) == 0 && stored_length == length &&
         std::memcmp(stored, value, static_cast<size_t>(length)) == 0;
}

// Enter after a scan, with the lock held in `hold`.
void finish_scan(keyscan* s, std::unique_lock<std::mutex>& hold) {
  // A wrong length rejects first and second scans alike. Example: with expected length 9, an
  // 8-character scan gives SCAN_REJECTED, and scanning starts over.
  const int length = s->expected_length;
  if (s->scan_length != length) return reject_scan(s, SCAN_REJECTED);

  // Burn mode, second scan: it must equal the held first scan byte for byte. A mismatch rejects
  // it, and the next scan counts as a first scan again.
  if (!s->read_mode && s->state == SCAN_WAIT_SECOND) {
    if (std::memcmp(s->scan, s->first_scan, static_cast<size_t>(length)) != 0) return reject_scan(s, SCAN_REJECTED);
    char value[KEYSCAN_BUFFER_SIZE];
    std::memcpy(value, s->scan, static_cast<size_t>(length));
    // Only this thread changes the scan state, so the page may go on drawing
    // while the store reads and writes.
    hold.unlock();
    const bool saved =
        store_holds(s, value, length) || key_data_write(s->name.c_str(), value, length) == 0;
    hold.lock();
    if (!saved) return reject_scan(s, SCAN_SAVE_FAILED);
    s->saved = true;
    s->scan_length = 0;
    // running 0 ends the thread's loop, and the thread then reports saved as true.
    s->running = 0;
    return;
  }
  // A first scan in burn mode, or any accepted scan in read mode: held with a terminator for the
  // second scan or for the page.
  std::memcpy(s->first_scan, s->scan, static_cast<size_t>(length));
  s->first_scan[length] = '\0';
  reject_scan(s, SCAN_WAIT_SECOND);
}

// A scanner: a keyboard-class input device with a node on a USB parent. Its
// node, or null.
const char* scanner_node(udev_device* device) {
  const char* node = udev_device_get_devnode(device);
  if (node == nullptr) return nullptr;
  // Requires a USB ancestor and ID_INPUT_KEYBOARD exactly "1", so non-USB devices and input nodes
  // that are not keyboards are passed over.
  if (udev_device_get_parent_with_subsystem_devtype(device, "usb", nullptr) == nullptr) return nullptr;
  const char* keyboard = udev_device_get_property_value(device, "ID_INPUT_KEYBOARD");
  if (keyboard == nullptr || std::strcmp(keyboard, "1") != 0) return nullptr;
  return node;
}

void enumerate_scanners(keyscan* s, udev* context) {
  udev_enumerate* enumerate = udev_enumerate_new(context);
  if (enumerate == nullptr) return;
  udev_enumerate_add_match_subsystem(enumerate, "input");
  udev_enumerate_scan_devices(enumerate);
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
    // Each device is unreferenced after use; keyscan_add_device has already copied the node string
    // by then.
    udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
    if (device == nullptr) continue;
    if (const char* node = scanner_node(device)) keyscan_add_device(s, node);
    udev_device_unref(device);
  }
  udev_enumerate_unref(enumerate);
}

void handle_uevent(keyscan* s, udev_monitor* monitor) {
  udev_device* device = udev_monitor_receive_device(monitor);
  if (device == nullptr) return;
  const char* action = udev_device_get_action(device);
  const char* node = scanner_node(device);
  // Events without an action, or for devices that are not scanners, are ignored.
  if (action != nullptr && node != nullptr) {
    if (std::strcmp(action, "add") == 0) {
      keyscan_add_device(s, node);
    } else if (std::strcmp(action, "remove") == 0) {
      // Removal matches by node path, because the uevent does not give the fd of the removed
      // device.
      for (int i = 0; i < KEYSCAN_MAX_DEVICES; ++i) {
        if (s->slots[i].devnode != nullptr && std::strcmp(s->slots[i].devnode, node) == 0) keyscan_remove_device(s, i);
      }
    }
  }
  udev_device_unref(device);
}

void read_events(keyscan* s, int index) {
  scanner_slot& slot = s->slots[index];
  // Bytes of an event cut off by the previous read are placed first, and the read fills the rest
  // of the buffer.
  struct input_event events[1024 / sizeof(struct input_event)];
  unsigned char* bytes = reinterpret_cast<unsigned char*>(events);
  std::memcpy(bytes, slot.partial, slot.partial_length);
  const ssize_t n = read(slot.fd, bytes + slot.partial_length, sizeof events - slot.partial_length);
  // Nothing to read, or an interrupted read, leaves the device alone; end of file or any other
  // error drops it.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    // The fd is saved before removal because removal clears the slot.
    const int fd = slot.fd;
    keyscan_remove_device(s, index);
    std::fprintf(stderr, "fd %d read failed\n", fd);
    return;
  }
  // Only whole events are handled, and the remainder is kept for the next read. Example: if an
  // event is 24 bytes, 50 bytes read with nothing pending give 2 events and 2 bytes kept.
  const size_t total = slot.partial_length + static_cast<size_t>(n);
  const size_t count = total / sizeof(struct input_event);
  slot.partial_length = total % sizeof(struct input_event);
  std::memcpy(slot.partial, bytes + count * sizeof(struct input_event), slot.partial_length);
  // Once saved, the rest of the read is of no use: a further scan must not
  // write again.
  for (size_t i = 0; i < count && s->running == 1; ++i) keyscan_key_event(s, index, events[i]);
}

void watch_devices(keyscan* s, udev* context) {
  // Listening before the enumeration, so that a scanner plugged in meanwhile
  // is not missed (one found twice is added once).
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
  if (monitor != nullptr &&
      (udev_monitor_filter_add_match_subsystem_devtype(monitor, "input", nullptr) < 0 ||
       udev_monitor_enable_receiving(monitor) < 0)) {
    // Without a working monitor, the thread carries on with the devices found by enumeration and
    // sees no hot-plug.
    monitor = udev_monitor_unref(monitor);
  }

  enumerate_scanners(s, context);
  {
    std::lock_guard<std::mutex> hold(s->lock);
    if (s->device_count == 0) s->state = SCAN_NO_SCANNER;
  }

  int monitor_fd = -1;
  if (monitor != nullptr) {
    monitor_fd = udev_monitor_get_fd(monitor);
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.fd = monitor_fd;
    epoll_ctl(s->epoll_fd, EPOLL_CTL_ADD, monitor_fd, &watch);
  }

  while (s->running == 1) {
    if (s->stop_requested.load()) {
      s->running = 0;
      break;
    }
    epoll_event ready[10];
    // The 100 ms timeout bounds how long a stop request waits to be seen.
    const int n = epoll_wait(s->epoll_fd, ready, 10, 100);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    // running is checked again between events because a save sets it to 0.
    for (int i = 0; i < n && s->running == 1; ++i) {
      if (ready[i].data.fd == monitor_fd) {
        handle_uevent(s, monitor);
      } else if (scanner_slot* slot = get_dev_info(s, ready[i].data.fd)) {
        read_events(s, static_cast<int>(slot - s->slots));
      }
    }
  }

  // Closes every device still open; when running is already 0, the removals leave the page's last
  // state in place.
  for (int i = 0; i < KEYSCAN_MAX_DEVICES; ++i) keyscan_remove_device(s, i);
  if (monitor != nullptr) udev_monitor_unref(monitor);
}

}  // namespace

void* keyscan_thread(void* scanner) {
  keyscan* s = static_cast<keyscan*>(scanner);
  udev* context = udev_new();
  if (context == nullptr) {
    std::fputs("udev_new failed\n", stderr);
    return nullptr;
  }
  s->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (s->epoll_fd < 0) {
    std::fputs("epoll_create failed\n", stderr);
  } else {
    watch_devices(s, context);
    close(s->epoll_fd);
    s->epoll_fd = -1;
  }
  udev_unref(context);
  // Reports on every exit after udev_new succeeds, including a failed epoll or a stop request,
  // with saved as the loop left it.
  if (s->report != nullptr) s->report(s->report_context, s->saved);
  return nullptr;
}

bool keyscan_start(keyscan* scanner) {
  // started records whether a thread exists to join.
  scanner->started = pthread_create(&scanner->thread, nullptr, keyscan_thread, scanner) == 0;
  return scanner->started;
}

void keyscan_stop(keyscan* scanner) {
  // A scanner that was never started, or is already stopped, is left alone.
  if (!scanner->started) return;
  // The loop checks this flag after each epoll wait of at most 100 ms and then leaves.
  scanner->stop_requested.store(true);
  pthread_join(scanner->thread, nullptr);
  scanner->started = false;
}

int keyscan_add_device(keyscan* s, const char* node) {
  int free_slot = -1;
  for (int i = 0; i < KEYSCAN_MAX_DEVICES; ++i) {
    // A node already held returns 0 without opening it again, so a device both enumerated and
    // announced by the monitor is added once. The first free slot is kept for a new node.
    if (s->slots[i].devnode == nullptr) {
      if (free_slot < 0) free_slot = i;
    } else if (std::strcmp(s->slots[i].devnode, node) == 0) {
      return 0;
    }
  }
  if (free_slot < 0) {
    std::fputs("exceeded the maximum devices\n", stderr);
    return -1;
  }
  // Non-blocking: a wake-up without data must never hold the thread, which
  // has to stop when asked.
  const int fd = open(node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.fd = fd;
  if (fd < 0 || epoll_ctl(s->epoll_fd, EPOLL_CTL_ADD, fd, &watch) != 0) {
    if (fd >= 0) close(fd);
    std::fprintf(stderr, "can't open %s\n", node);
    return -1;
  }
  // The scanner's keys are ours alone: they must not also reach the page as
  // keyboard input, where an X in a label would answer it. Best effort.
  ioctl(fd, EVIOCGRAB, 1);

  scanner_slot& slot = s->slots[free_slot];
  // The node is copied because udev's string goes away with the device; keyscan_remove_device
  // frees the copy.
  slot.devnode = strdup(node);
  slot.fd = fd;
  slot.shift = 0;
  slot.partial_length = 0;
  std::fprintf(stderr, "devnode %s fd %d added\n", node, fd);
  // The first device after none drops any partial scan and asks for a first scan.
  if (s->device_count == 0) {
    std::lock_guard<std::mutex> hold(s->lock);
    s->scan_length = 0;
    s->state = SCAN_WAIT_FIRST;
  }
  ++s->device_count;
  return 0;
}

void keyscan_remove_device(keyscan* s, int index) {
  scanner_slot& slot = s->slots[index];
  if (slot.devnode == nullptr) return;
  std::fprintf(stderr, "devnode %s fd %d removed\n", slot.devnode, slot.fd);
  std::free(slot.devnode);
  epoll_ctl(s->epoll_fd, EPOLL_CTL_DEL, slot.fd, nullptr);
  close(slot.fd);
  // The reset slot's null devnode marks it free.
  slot = scanner_slot{};
  --s->device_count;
  // While the thread is stopping (running 0) the state is kept, so the page does not switch to No
  // Scanner at shutdown.
  if (s->device_count == 0 && s->running == 1) {
    std::lock_guard<std::mutex> hold(s->lock);
    s->state = SCAN_NO_SCANNER;
  }
}

scanner_slot* get_dev_info(keyscan* s, int fd) {
  for (scanner_slot& slot : s->slots) {
    if (slot.devnode != nullptr && slot.fd == fd) return &slot;
  }
  return nullptr;
}

void keyscan_key_event(keyscan* s, int index, const struct input_event& event) {
  if (event.type != EV_KEY) return;
  scanner_slot& slot = s->slots[index];
  // Shift is kept per device with one bit per Shift key, so releasing one of two held Shifts keeps
  // Shift on.
  if (event.code == KEY_LEFTSHIFT || event.code == KEY_RIGHTSHIFT) {
    const int bit = event.code == KEY_LEFTSHIFT ? 1 : 2;
    if (event.value == 1) slot.shift |= bit;
    if (event.value == 0) slot.shift &= ~bit;
    return;
  }
  // Only presses count: releases (0) and auto-repeats (2) are skipped.
  if (event.value != 1) return;

  const keyscan_key* key = find_key(event.code);
  std::unique_lock<std::mutex> hold(s->lock);
  if (key == nullptr) {
    if (s->state != SCAN_INVALID) reject_scan(s, SCAN_INVALID);
    return;
  }
  const char c = slot.shift != 0 ? key->shifted : key->normal;
  // After an invalid character, the rest of the scan is ignored until its Enter, which turns the
  // state into SCAN_REJECTED, ready for a new scan. Example: A, B, an unmapped key, then Enter
  // give INVALID, then REJECTED.
  if (s->state == SCAN_INVALID) {
    if (c == '\r') reject_scan(s, SCAN_REJECTED);
    return;
  }
  if (c == '\r') return finish_scan(s, hold);
  // The last byte of the buffer stays free: a scan holds at most 127
  // characters.
  if (c == '\0' || s->scan_length > KEYSCAN_BUFFER_SIZE - 2) return reject_scan(s, SCAN_INVALID);
  s->scan[s->scan_length++] = c;
}

keyscan_view keyscan_snapshot(keyscan* s) {
  keyscan_view view;
  // Copies the state and first scan under the lock, so the page never pairs a scan with a state
  // from another moment.
  std::lock_guard<std::mutex> hold(s->lock);
  view.state = s->state;
  std::memcpy(view.first_scan, s->first_scan, sizeof view.first_scan);
  return view;
}
