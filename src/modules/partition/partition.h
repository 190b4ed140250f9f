// Misc and factory partitions.
//
// Two small raw partitions keep data across test runs: the misc partition
// starts with the bootloader message block (its status field holds the
// board's next boot mode) and the factory partition with one factory
// configuration record ("MAC" and its value). Their device nodes are named in
// the kernel command line as "name@device" entries, e.g.
//   partitions=boot@mmcblk0p2:misc@mmcblk0p5:factory@mmcblk0p6:UDISK@mmcblk0p7
//
// Plain functions returning 0 or -1 with diagnostics on standard error; not
// thread-safe (callers serialise).
#pragma once

enum partition_index {
  PARTITION_MISC = 0,
  PARTITION_FACTORY = 1,
};

// Buffer size of get_misc_partition_path().
#define MISC_PARTITION_PATH_SIZE 64

// File format: the first 96 bytes of the misc partition.
struct bootloader_message {
  char reserved_head[32];  // the bootloader's; written as zero bytes
  char status[32];         // mode text, NUL-terminated
  char reserved_tail[32];  // the bootloader's; written as zero bytes
};
static_assert(sizeof(bootloader_message) == 96, "bootloader message block is 96 bytes");

#define FACTORY_CONFIG_KEY_SIZE 4
#define FACTORY_CONFIG_VALUE_SIZE 28

// File format: the first 32 bytes of the factory partition.
struct factory_config_record {
  char key[FACTORY_CONFIG_KEY_SIZE];      // "MAC" with its NUL
  char value[FACTORY_CONFIG_VALUE_SIZE];  // NUL-terminated text
};
static_assert(sizeof(factory_config_record) == 32, "factory record is 32 bytes");

// Device node ("/dev/...") of partition `index`, or NULL. Found once per
// index and kept for the life of the process.
const char* get_partition_path(int index);
// Device node of the misc partition, looked up afresh, into a
// MISC_PARTITION_PATH_SIZE-byte buffer; 0 or -1.
int get_misc_partition_path(char* out);

// Reads / writes the 96-byte bootloader message block; 0 or -1. A failed
// read leaves `block` unchanged.
int get_bootloader_message_block(void* block);
int set_bootloader_message_block(const void* block);

// Reads / writes `length` bytes at the start of partition `index`; 0 only
// when all of them were transferred.
int get_partition_data(int index, void* buffer, int length);
int set_partition_data(int index, const void* data, int length);

// Factory configuration: one key, index 0 "MAC".
int factory_config_size();
// 0 for "MAC" in any case, else -1.
int factory_config_get_index(const char* name);
// Reads the record; `key` (4 bytes, may be NULL) gets "MAC"; `value`
// (28 bytes) gets the stored value, NUL-terminated, when the record holds a
// MAC. 0, or -1 for a bad index or an unreadable partition.
int factory_config_get(int index, char* key, char* value);
// Stores a value of at most 27 characters; writes nothing when it is
// already stored. 0 or -1.
int factory_config_set(int index, const char* value);

// Forgets the device nodes found so far.
void partition_forget_paths();
