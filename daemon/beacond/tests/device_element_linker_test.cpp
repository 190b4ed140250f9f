#include "device_element_linker.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "lamp_end.h"
#include "lamp_info.h"
#include "statehub_standin.h"
#include "timing.h"

namespace {

using namespace std::chrono_literals;
using Ids = std::vector<uint32_t>;

// Builds a LampRecord whose link-local address follows the lamp id, so lamp id 4 gives "fe80::4";
// the connection type defaults to 1, the parent byte to 0 and the firmware version to "1.4.1".
LampRecord lamp(const std::string& mac, uint32_t lamp_id, uint32_t connection_type = 1,
                uint8_t parent = 0, const std::string& version = "1.4.1") {
  LampFields f;
  f.lamp_id = lamp_id;
  f.lamp_lla = "fe80::" + std::to_string(lamp_id);
  f.mac = mac;
  f.connection_type = connection_type;
  f.parent = parent;
  f.firmware_version = version;
  return LampRecord::make(f);
}

// Detect ids come from one counter per registry: "a" gets 1, then gets 2 when registered again
// after leaving, and "b" under the same lamp id gets 3, so lamp id 1 lists only 2 and 3.
TEST(DetectIds, CountFromOneAndAreNeverReused) {
  DeviceElementLinker registry;
  EXPECT_EQ(registry.register_device(lamp("a", 1), false).value, 1u);
  ASSERT_TRUE(registry.unregister_device("a").ok());
  EXPECT_EQ(registry.register_device(lamp("a", 1), false).value, 2u);
  Result<uint32_t> third = registry.register_device(lamp("b", 1), true);
  EXPECT_TRUE(third.ok());
  EXPECT_EQ(third.value, 3u);
  EXPECT_EQ(registry.get_detect_ids(1).value, (Ids{2, 3}));

  // Should the counter ever wrap, 0 (never a detect id) is skipped.
  EXPECT_EQ(next_detect_id(0), 1u);
  EXPECT_EQ(next_detect_id(41), 42u);
  // The largest value wraps to 0, which is skipped, so the next id is 1.
  EXPECT_EQ(next_detect_id(0xFFFFFFFFu), 1u);
}

TEST(Registry, ReRegisteredMacKeepsTheNewerEntryFindable) {
  DeviceElementLinker registry;
  auto old_conn = std::make_shared<Connection>(nullptr, &registry);
  // Registration returns its id in an optional value, dereferenced here; the first entry for "m"
  // is linked to a connection before "m" is registered a second time.
  uint32_t old_id = *registry.register_device(lamp("m", 4), true).value;
  ASSERT_TRUE(registry.link_connection("m", old_conn).ok());
  uint32_t new_id = *registry.register_device(lamp("m", 4), false).value;
  EXPECT_EQ(registry.get_detect_id("m").value, new_id);
  // The earlier registration keeps record, list entry and link...
  EXPECT_TRUE(registry.get_device(old_id).ok());
  EXPECT_EQ(registry.get_detect_ids(4).value, (Ids{old_id, new_id}));
  // The link is held weakly: get_connection hands back a weak reference that locks to the same
  // shared Connection.
  EXPECT_EQ(registry.get_connection(old_id).value->lock(), old_conn);
  // ...until it goes by id, which leaves the newer one findable by MAC.
  ASSERT_TRUE(registry.unregister_device_by_id(old_id).ok());
  EXPECT_EQ(registry.get_detect_id("m").value, new_id);
  EXPECT_TRUE(registry.has_device("m").ok());
  // Removing by id drops the old entry's link along with its record and its slot in the lamp-id
  // list.
  EXPECT_EQ(registry.get_connection(old_id).code, NOT_FOUND);
  EXPECT_EQ(registry.get_detect_ids(4).value, (Ids{new_id}));

  // Removing by MAC now takes the newer entry, the last one under "m".
  ASSERT_TRUE(registry.unregister_device("m").ok());
  EXPECT_EQ(registry.has_device("m").code, NOT_FOUND);
  // The lamp id stays known with an empty list.
  Result<Ids> ids = registry.get_detect_ids(4);
  EXPECT_TRUE(ids.ok());
  EXPECT_EQ(ids.value, Ids{});
}

// Each lookup or removal on an unknown id or MAC must fail with NOT_FOUND and the exact message in
// the table, an empty string where the call gives none.
TEST(Registry, MissesAndTheirMessages) {
  DeviceElementLinker registry;
  registry.register_device(lamp("known", 2), false);
  auto conn = std::make_shared<Connection>(nullptr, &registry);
  struct Case {
    const char* name;
    std::function<Result<>()> call;
    const char* message;
  };
  // Turns any Result<T> into Result<> keeping code and message, so calls with different value
  // types fit one table column.
  auto plain = [](auto r) { return Result<>::error(r.code, r.message); };
  const Case cases[] = {
      {"unregister by id", [&] { return registry.unregister_device_by_id(7); }, "Not found: 7"},
      {"unregister by MAC", [&] { return registry.unregister_device("nope"); }, "Not found: nope"},
      {"get_device", [&] { return plain(registry.get_device(99)); }, ""},
      {"has_device", [&] { return registry.has_device("nope"); }, ""},
      {"get_detect_id", [&] { return plain(registry.get_detect_id("nope")); }, ""},
      {"get_detect_ids", [&] { return plain(registry.get_detect_ids(99)); }, ""},
      {"link", [&] { return registry.link_connection("nope", conn); }, ""},
      {"unlink", [&] { return registry.unlink_connection("nope"); }, "source Connection not foundnope"},
      {"close", [&] { return registry.close_connection("nope"); }, "source Connection not foundnope"},
      {"copy_link", [&] { return registry.copy_link(1, "nope"); }, "source Connection not foundnope"},
      {"get_connection", [&] { return plain(registry.get_connection(1)); }, ""},
      {"parents", [&] { return plain(registry.get_parent_connections()); }, "No parent connection found"},
      {"all", [&] { return plain(registry.get_all_connections()); }, "No connection found"},
      {"find_link_ids", [&] { return plain(registry.find_link_ids(1)); }, "No connection link found"},
  };
  for (const Case& c : cases) {
    Result<> r = c.call();
    // The case name is streamed into each failure so a broken row can be found.
    EXPECT_EQ(r.code, NOT_FOUND) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
  }
  // A registered MAC without a link unlinks fine.
  EXPECT_TRUE(registry.unlink_connection("known").ok());
}

// Fixture for link tests that need Connections started against a LampEnd; timing is reset before
// each test.
class RegistryLinks : public testing::Test {
 protected:
  void SetUp() override { reset_timing(); }

  // A Connection bound over a socketpair.
  std::shared_ptr<Connection> connected(LampEnd& end) {
    auto c = std::make_shared<Connection>(nullptr, &registry);
    // The bind bytes are queued on the lamp side before start, so start finds them waiting on
    // end.station.
    end.put(LampEnd::bind_bytes());
    EXPECT_TRUE(c->start(end.station).ok());
    return c;
  }

  DeviceElementLinker registry;
};

// Four devices "p", "n", "g" and "u" get lamp ids 10 to 13 and, in this fresh registry, detect ids
// 1 to 4; all but "n" are flagged as parents. "g" then loses its only owner, so its weak link
// expires, and "u" is never started.
TEST_F(RegistryLinks, ParentAllAndLinkIdLookups) {
  LampEnd e1, e2, e3;
  auto parent = connected(e1);
  auto plain_lamp = connected(e2);
  auto gone = connected(e3);
  auto unbound = std::make_shared<Connection>(nullptr, &registry);  // never Connected
  const char* macs[] = {"p", "n", "g", "u"};
  std::shared_ptr<Connection>* conns[] = {&parent, &plain_lamp, &gone, &unbound};
  for (int i = 0; i < 4; ++i) {
    // i != 1 becomes both the parent byte and the connection's parent flag, 1 for every device
    // except "n".
    uint32_t id = *registry.register_device(lamp(macs[i], 10 + i, 1, i != 1), false).value;
    (*conns[i])->set_identity(id, i != 1);
    ASSERT_TRUE(registry.link_connection(macs[i], *conns[i]).ok());
  }
  // Dropping the test's owner of "g" leaves the registry holding only an expired weak link.
  gone.reset();

  Result<std::vector<std::weak_ptr<Connection>>> parents = registry.get_parent_connections();
  ASSERT_TRUE(parents.ok());
  // Of the three parent-flagged devices only "p" is returned: "g" has expired and "u" was never
  // started.
  ASSERT_EQ(parents.value->size(), 1u);
  EXPECT_EQ(parents.value->front().lock(), parent);

  Result<std::vector<std::weak_ptr<Connection>>> all = registry.get_all_connections();
  ASSERT_TRUE(all.ok());
  // get_all_connections keeps every link in detect-id order, including the expired one at index 2
  // and the unstarted one at index 3.
  ASSERT_EQ(all.value->size(), 4u);
  EXPECT_TRUE((*all.value)[2].expired());
  EXPECT_EQ((*all.value)[3].lock(), unbound);

  // copy_link puts the connection of "p" under id 9 as well.
  ASSERT_TRUE(registry.copy_link(9, "p").ok());
  // For "p", detect id 1, the shared link now appears under ids 1 and 9.
  EXPECT_EQ(registry.find_link_ids(parent->get_detect_id()).value,
            (Ids{parent->get_detect_id(), 9}));

  // Closing an expired link erases it and stops nothing; a live one is stopped.
  EXPECT_TRUE(registry.close_connection("g").ok());
  // Detect id 3 belonged to "g", whose link is gone after closing.
  EXPECT_EQ(registry.get_connection(3).code, NOT_FOUND);
  EXPECT_TRUE(registry.close_connection("n").ok());
  // Closing "n" stops its live connection, which the lamp end sees as a close within one second.
  EXPECT_EQ(plain_lamp->get_state(), ConnectionState::Disconnected);
  EXPECT_TRUE(e2.sees_close(1s));
  // The records stay: the caller unregisters separately.
  EXPECT_TRUE(registry.has_device("n").ok());
  EXPECT_EQ(registry.get_all_connections().value->size(), 3u);
}

TEST(LampInfo, FromARecord) {
  const std::pair<uint32_t, uint32_t> types[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {5, 0}, {0xFFFFFFFF, 0}};
  // clamp_connection_type keeps 0, 1 and 2 and maps any other value, up to 0xFFFFFFFF, to 0.
  for (const auto& [in, out] : types) EXPECT_EQ(clamp_connection_type(in), out) << in;

  LampFields f;
  f.lamp_id = 33;
  f.mac = std::string(18, 'x');  // unterminated: never read beyond the field
  f.firmware_version = "0.5.0";
  f.connection_type = 5;
  f.parent = 7;
  // The detect id and the needs-update flag come from the arguments and the rest from the record:
  // connection type 5 is clamped to 0, and the parent byte 7 reads as true.
  qx7::LampInfo info = make_lamp_info(12, LampRecord::make(f), true);
  EXPECT_EQ(info.mac(), std::string(18, 'x'));
  EXPECT_EQ(info.firmware_version(), "0.5.0");
  EXPECT_EQ(info.detect_id(), 12u);
  EXPECT_EQ(info.lamp_id(), 33u);
  EXPECT_EQ(info.connection_type(), 0u);
  EXPECT_TRUE(info.parent());
  EXPECT_TRUE(info.needs_update());
}

// The registry's reports against the statehub stand-in on a free local port.
class RegistryReports : public testing::Test {
 protected:
  void SetUp() override {
    reset_timing();
    // Port 0 lets the system choose a free port, and the channel is opened on hub.address() so it
    // reaches the port actually bound.
    ASSERT_TRUE(hub.start("127.0.0.1:0"));
    channel = grpc::CreateChannel(hub.address(), grpc::InsecureChannelCredentials());
  }

  // Collects the lamp info of every SetExistLamps request in arrival order, checking that these
  // plain reports carry neither request token nor result code.
  std::vector<qx7::LampInfo> exist_lamps() const {
    std::vector<qx7::LampInfo> out;
    for (const auto& r : hub.set_state_requests("SetExistLamps")) {
      EXPECT_FALSE(r.has_request_token());
      EXPECT_FALSE(r.has_result_code());
      out.push_back(r.lamp_info());
    }
    return out;
  }

  statehub::StandIn hub;
  std::shared_ptr<grpc::Channel> channel;
  // Declared last, the registry is destroyed before the channel and the hub.
  DeviceElementLinker registry;
};

// Without init the registry has no channel, so register, unregister and resync all succeed without
// a single call reaching the hub.
TEST_F(RegistryReports, NothingIsSentBeforeInit) {
  registry.register_device(lamp("a", 1), false);
  EXPECT_TRUE(registry.unregister_device("a").ok());
  EXPECT_TRUE(registry.resync().ok());
  EXPECT_TRUE(hub.calls().empty());
}

// A registration sends the full lamp info, while a removal by id sends only detect id and lamp id.
// stderr shows one write line per report, the second with an empty MAC, followed by an
// end-of-write line.
TEST_F(RegistryReports, RegisterAndUnregisterAreReported) {
  registry.init(channel);
  testing::internal::CaptureStderr();
  Result<uint32_t> id = registry.register_device(lamp("02:aa", 40, 2, 1, "1.3.9"), true);
  Result<> gone = registry.unregister_device_by_id(*id.value);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(id.ok());
  EXPECT_TRUE(gone.ok());
  std::vector<qx7::LampInfo> sent = exist_lamps();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].ShortDebugString(),
            make_lamp_info(*id.value, lamp("02:aa", 40, 2, 1, "1.3.9"), true).ShortDebugString());
  EXPECT_EQ(sent[0].mac(), "02:aa");
  EXPECT_EQ(sent[0].connection_type(), 2u);
  // An unregistration names the lamp only.
  qx7::LampInfo expected;
  expected.set_detect_id(*id.value);
  expected.set_lamp_id(40);
  EXPECT_EQ(sent[1].ShortDebugString(), expected.ShortDebugString());
  EXPECT_NE(log.find("ExistLampsWriter: write: 02:aa\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ExistLampsWriter: write: \n"), std::string::npos) << log;
  EXPECT_NE(log.find("ExistLampsWriter: end write"), std::string::npos) << log;
}

// A refusal with code 3 is returned as the result, yet the id is still given out and the device
// kept; a transport failure with gRPC code 14 comes back as UNAVAILABLE, and the device is removed
// all the same.
TEST_F(RegistryReports, FailedReportStillRegisters) {
  registry.init(channel);
  hub.set_reply_code("SetExistLamps", 3, "refused");
  Result<uint32_t> id = registry.register_device(lamp("r", 1), false);
  EXPECT_EQ(id.code, 3);
  EXPECT_EQ(id.message, "refused");
  ASSERT_TRUE(id.value.has_value());
  EXPECT_EQ(*id.value, 1u);
  EXPECT_TRUE(registry.get_device(1).ok());

  hub.fail_rpc("SetExistLamps", 14, "down");
  Result<> gone = registry.unregister_device("r");
  EXPECT_EQ(gone.code, UNAVAILABLE);
  EXPECT_EQ(gone.message, "down");
  EXPECT_EQ(registry.has_device("r").code, NOT_FOUND);
}

// Lamps "c", "a" and "b" get detect ids 1, 2 and 3 before init, so nothing is reported. With "b"
// gone, resync makes three calls: ReadyCommander, then "c" and "a" in detect-id order.
TEST_F(RegistryReports, ResyncSendsEveryLampAfterReadyCommander) {
  registry.register_device(lamp("c", 3, 1, 0, "1.4.1"), false);
  registry.register_device(lamp("a", 1, 5, 1, "0.5.0"), true);
  registry.register_device(lamp("b", 2), false);
  registry.unregister_device("b");
  registry.init(channel);
  // Any calls recorded before this point are cleared, so only the resync's calls are counted.
  hub.clear_calls();
  testing::internal::CaptureStderr();
  Result<> r = registry.resync();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.ok()) << r.message;
  std::vector<statehub::CallRecord> calls = hub.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].rpc, "ReadyCommander");
  std::vector<qx7::LampInfo> sent = exist_lamps();
  ASSERT_EQ(sent.size(), 2u);
  // In detect-id order, with the flag given at registration.
  EXPECT_EQ(sent[0].ShortDebugString(), make_lamp_info(1, lamp("c", 3, 1, 0, "1.4.1"), false).ShortDebugString());
  EXPECT_EQ(sent[1].ShortDebugString(), make_lamp_info(2, lamp("a", 1, 5, 1, "0.5.0"), true).ShortDebugString());
  EXPECT_NE(log.find("DeviceElementLinker: resynced 2 lamps with statehub"), std::string::npos) << log;
}

// With no lamps, resync still calls ReadyCommander once and logs a count of 0.
TEST_F(RegistryReports, ResyncWithoutLamps) {
  registry.init(channel);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(registry.resync().ok());
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(hub.calls().size(), 1u);
  EXPECT_EQ(hub.calls()[0].rpc, "ReadyCommander");
  EXPECT_NE(log.find("DeviceElementLinker: resynced 0 lamps with statehub"), std::string::npos) << log;
}

// A ReadyCommander refusal is returned as it stands and no lamp is sent. Once the hub is stopped,
// resync fails with UNAVAILABLE and a message, and logs no success line.
TEST_F(RegistryReports, ResyncRefusedByReadyCommanderSendsNoLamp) {
  registry.register_device(lamp("a", 1), false);
  registry.init(channel);
  hub.set_reply_code("ReadyCommander", 3, "not now");
  Result<> r = registry.resync();
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.message, "not now");
  EXPECT_TRUE(hub.calls("SetExistLamps").empty());

  hub.stop();
  testing::internal::CaptureStderr();
  r = registry.resync();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.code, UNAVAILABLE);
  EXPECT_NE(r.message, "");
  EXPECT_EQ(log.find("resynced"), std::string::npos);
}

// With ReadyCommander held unanswered, resync gives up after about five seconds with INTERNAL; the
// 8 s upper bound leaves slack for a slow machine. The held call is released afterwards so the hub
// is not left blocked.
TEST_F(RegistryReports, ResyncGivesUpOnASilentStatehubAfterFiveSeconds) {
  registry.register_device(lamp("a", 1), false);
  registry.init(channel);
  hub.stall_rpc("ReadyCommander");
  auto began = std::chrono::steady_clock::now();
  Result<> r = registry.resync();
  auto took = std::chrono::steady_clock::now() - began;
  hub.release_rpc("ReadyCommander");
  EXPECT_EQ(r.code, INTERNAL);  // DEADLINE_EXCEEDED
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 8s);
  EXPECT_TRUE(hub.calls("SetExistLamps").empty());
  // The registry is usable again at once.
  EXPECT_TRUE(registry.get_device(1).ok());
}

// Three lamps share lamp id 1 and get detect ids 1 to 3; resync runs on its own thread because the
// stalled calls would block this one.
TEST_F(RegistryReports, ResyncStopsAtTheFirstRefusedLamp) {
  for (const char* mac : {"a", "b", "c"}) registry.register_device(lamp(mac, 1), false);
  registry.init(channel);
  hub.clear_calls();
  hub.stall_rpc("SetExistLamps");
  testing::internal::CaptureStderr();
  auto resync = std::async(std::launch::async, [&] { return registry.resync(); });
  // The first lamp's write is answered normally; the second is held, then
  // refused.
  ASSERT_TRUE(hub.wait_for_calls("SetExistLamps", 1, 5s));
  // Releasing the first call and stalling again holds the second write until its refusal code is
  // set.
  hub.release_rpc("SetExistLamps");
  hub.stall_rpc("SetExistLamps");
  ASSERT_TRUE(hub.wait_for_calls("SetExistLamps", 2, 5s));
  hub.set_reply_code("SetExistLamps", 5, "second refused");
  hub.release_rpc("SetExistLamps");
  // get waits for resync, which returns the second write's code and message; "c" is never sent and
  // no success line is logged.
  Result<> r = resync.get();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.message, "second refused");
  std::vector<qx7::LampInfo> sent = exist_lamps();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].mac(), "a");
  EXPECT_EQ(sent[1].mac(), "b");
  EXPECT_EQ(log.find("resynced"), std::string::npos);
}

}  // namespace
