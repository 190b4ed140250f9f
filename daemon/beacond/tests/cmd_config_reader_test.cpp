// The configuration cache against the statehub stand-in on a free local port.
#include "cmd_config_reader.h"

#include <grpcpp/grpcpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "statehub_standin.h"
#include "support/log_capture.h"
#include "timing.h"

namespace {

using namespace std::chrono_literals;

// The installation holds three lamp configs (16, 17, 18), two patterns (0 and 1), one bound rule
// keyed 16, and ranges of type 2 and 3; the counts expected below come from here. Lamps 16 and 18
// share selector 1, and only lamp 16's pattern carries raw data.
const char* const kInstallation = R"(
  ethernet_range { type: 2 }
  wireless_range { type: 3 }
  lamps {
    configs { key: 16 value { lamp_id: 16 selector: 1
      patterns { key: 3 value { data: "\x01\x02" } } } }
    configs { key: 17 value { lamp_id: 17 selector: 2
      patterns { key: 1 value { simple { mode: 1 } } } } }
    configs { key: 18 value { lamp_id: 18 selector: 1 } }
  }
  patterns {
    patterns { key: 0 value { simple { mode: 9 } } }
    patterns { key: 1 value { simple { mode: 1 color { green: 255 } } } }
  }
  rules { bound_rules { key: 16 value { off_rule_id: 5 } } }
)";

// A parse failure fails the running test but still returns whatever was filled in.
statehub::Installation installation(const std::string& text) {
  statehub::Installation out;
  std::string error;
  EXPECT_TRUE(statehub::parse_installation(text, &out, &error)) << error;
  return out;
}

// Exposes the handler, as the reader thread would call it.
class ProbeReader : public CmdConfigReader {
 public:
  using CmdConfigReader::CmdConfigReader;
  using CmdConfigReader::on_notification;
};

// Each test gets its own hub on a free port, and timing is reset before and after so that
// overridden waits do not carry over between tests.
class ConfigCache : public testing::Test {
 protected:
  void SetUp() override {
    reset_timing();
    ASSERT_TRUE(hub.start("127.0.0.1:0"));
    channel = grpc::CreateChannel(hub.address(), grpc::InsecureChannelCredentials());
  }
  void TearDown() override { reset_timing(); }

  // Constructing the reader runs the initial fetch, which is why tests clear the log after making
  // one.
  std::unique_ptr<ProbeReader> make_reader() {
    return std::make_unique<ProbeReader>(channel, std::vector<uint32_t>{qx7::NOTIFY_CONFIG_UPDATE});
  }

  // The hub is built from kInstallation when the fixture is constructed, and SetUp then starts it.
  statehub::StandIn hub{installation(kInstallation)};
  std::shared_ptr<grpc::Channel> channel;
  LogCapture log;
};

TEST_F(ConfigCache, InitialFetchLogsEachItemAndFailedCallsAsNg) {
  // One RPC fails at the transport level and another returns a nonzero reply code; both must log
  // NG while the other three items load.
  hub.fail_rpc("GetWirelessLampIdRange", grpc::StatusCode::UNAVAILABLE, "down");
  hub.set_reply_code("GetAllRules", 3, "refused");
  auto reader = make_reader();
  // The expected order pins the fetch order: configs, patterns, wireless range, Ethernet range,
  // then rules.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "CmdConfigReader: Init GetLampsConfig: OK, 3",
                             "CmdConfigReader: Init GetLuminousPatterns: OK, 2",
                             "CmdConfigReader: Init GetWirelessLampIdRange: NG",
                             "CmdConfigReader: Init GetEthernetLampIdRange: OK, type=2",
                             "CmdConfigReader: Init GetAllRules: NG",
                         }));
  EXPECT_EQ(reader->get_lamp_configs().value->size(), 3u);
  // A failed fetch leaves an empty message instead of an error, so the type reads 0.
  EXPECT_EQ(reader->get_wireless_lamp_id_range().value->type(), 0u);  // stays empty
  Result<qx7::LuminousRuleMap> rules = reader->get_luminous_rules();
  // Rules refused with code 3 still give an ok result, only with no rules in it.
  EXPECT_TRUE(rules.ok());
  EXPECT_EQ(rules.value->bound_rules_size(), 0);
}

TEST_F(ConfigCache, GettersCopyWhatIsStoredAndReportMisses) {
  auto reader = make_reader();
  log.clear();
  // Lamp 16's pattern has raw data and lamp 17's only a simple part, and each get logs which case
  // applies.
  EXPECT_EQ(reader->get_lamp_config(16).value->selector(), 1u);
  EXPECT_TRUE(reader->get_lamp_config(17).ok());
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"CmdConfigReader: get_lamp_config: 16, has_data",
                                                   "CmdConfigReader: get_lamp_config: 17, not_has_data"}));
  log.clear();
  // A miss returns NOT_FOUND and logs nothing.
  Result<qx7::LampConfig> missing = reader->get_lamp_config(99);
  EXPECT_EQ(missing.code, NOT_FOUND);
  EXPECT_EQ(missing.message, "No config found");
  EXPECT_TRUE(log.texts().empty());

  EXPECT_EQ(reader->get_luminous_pattern(0).value->simple().mode(), 9u);  // 0 is a state like any
  Result<qx7::LuminousPattern> no_pattern = reader->get_luminous_pattern(2);
  EXPECT_EQ(no_pattern.code, NOT_FOUND);
  EXPECT_EQ(no_pattern.message, "No pattern found");

  // Selector 1 matches lamps 16 and 18.
  Result<std::vector<qx7::LampConfig>> selected = reader->get_lamp_configs_by_selector(1);
  ASSERT_TRUE(selected.ok());
  EXPECT_EQ(selected.value->size(), 2u);
  EXPECT_EQ(reader->get_lamp_configs_by_selector(7).message, "No config found");
  // The bound rule ids are the rule map's keys, here only 16.
  EXPECT_EQ(*reader->get_bound_rule_ids().value, std::vector<uint32_t>{16});
}

// Each sub-type replaces exactly its item with the notification's payload;
// a notification carrying another payload case empties that item.
TEST_F(ConfigCache, HandlersReplaceTheirItem) {
  using Reader = ProbeReader;
  // Each case gives a sub-type, its expected log line, a fill that adds exactly one entry, and a
  // measure that reads 1 after that fill and 0 once the item is emptied.
  struct Case {
    uint32_t sub_type;
    std::string line;
    std::function<void(qx7::Notification&)> fill;
    std::function<size_t(Reader&)> size;  // a measure of the stored item
  };
  // For the two range cases, the type set by fill (1) serves as the measure.
  const std::vector<Case> cases = {
      {qx7::LAMP_CONFIG_UPDATE, "CmdConfigReader: LAMP_CONFIG_UPDATE",
       [](qx7::Notification& n) { (*n.mutable_lamp_config_list()->mutable_configs())[40].set_lamp_id(40); },
       [](Reader& r) {
         auto all = r.get_lamp_configs();
         return all.ok() ? all.value->size() : 0;
       }},
      {qx7::LUMINOUS_PATTERN_UPDATE, "CmdConfigReader: LUMINOUS_PATTERN_UPDATE",
       [](qx7::Notification& n) {
         (*n.mutable_luminous_pattern_list()->mutable_patterns())[7].mutable_simple()->set_mode(7);
       },
       [](Reader& r) { return r.get_luminous_pattern(7).ok() ? size_t{1} : size_t{0}; }},
      {qx7::LUMINOUS_RULE_UPDATE, "CmdConfigReader: LUMINOUS_RULE_UPDATE",
       [](qx7::Notification& n) { (*n.mutable_luminous_rule_map()->mutable_bound_rules())[3]; },
       [](Reader& r) { return static_cast<size_t>(r.get_luminous_rules().value->bound_rules_size()); }},
      {qx7::WIRELESS_LAMP_ID_RANGE_UPDATE, "CmdConfigReader: WIRELESS_LAMP_ID_RANGE_UPDATE",
       [](qx7::Notification& n) { n.mutable_wireless_lamp_id_range()->set_type(1); },
       [](Reader& r) { return static_cast<size_t>(r.get_wireless_lamp_id_range().value->type()); }},
      {qx7::ETHERNET_LAMP_ID_RANGE_UPDATE, "CmdConfigReader: ETHERNET_LAMP_ID_RANGE_UPDATE, type=1",
       [](qx7::Notification& n) { n.mutable_ethernet_lamp_id_range()->set_type(1); },
       [](Reader& r) { return static_cast<size_t>(r.get_ethernet_lamp_id_range().value->type()); }},
  };
  // A fresh reader per case keeps items from an earlier case out of the count; for lamp configs,
  // replacement shows as the initial 3 becoming 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto reader = make_reader();
    qx7::Notification n;
    n.set_topic(qx7::NOTIFY_CONFIG_UPDATE);
    n.set_sub_type(c.sub_type);
    c.fill(n);
    log.clear();
    reader->on_notification(n);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"CmdConfigReader: NOTIFY_CONFIG_UPDATE", c.line}));
    EXPECT_EQ(c.size(*reader), 1u);

    // Another payload case reads as the empty message of the expected one.
    n.mutable_lamp_specifier()->set_id(1);
    log.clear();
    reader->on_notification(n);
    EXPECT_EQ(c.size(*reader), 0u);
    // Only the Ethernet handler logs the stored type, so only its line changes, to type=0.
    if (c.sub_type == qx7::ETHERNET_LAMP_ID_RANGE_UPDATE) {
      EXPECT_EQ(log.texts().back(), "CmdConfigReader: ETHERNET_LAMP_ID_RANGE_UPDATE, type=0");
    }
  }
}

TEST_F(ConfigCache, OtherSubTypesAndTopicsChangeNothing) {
  auto reader = make_reader();
  qx7::Notification n;
  n.set_topic(qx7::NOTIFY_CONFIG_UPDATE);
  // Sub-type 16 matches no handler, so only the topic line is logged and the configs stay at
  // three.
  n.set_sub_type(16);
  n.mutable_lamp_config_list();
  log.clear();
  reader->on_notification(n);
  // A different topic is dropped before any logging, even with a matching sub-type.
  n.set_topic(qx7::CONTROL_LAMP);
  n.set_sub_type(qx7::LAMP_CONFIG_UPDATE);
  reader->on_notification(n);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"CmdConfigReader: NOTIFY_CONFIG_UPDATE"});
  EXPECT_EQ(reader->get_lamp_configs().value->size(), 3u);
}

TEST_F(ConfigCache, ApplyConfigsReportsEachChangeOnce) {
  auto reader = make_reader();
  // The first apply reports every lamp from the initial fetch; a second apply with nothing new
  // gives NO_UPDATE.
  Result<std::vector<uint32_t>> first = reader->apply_configs();
  ASSERT_TRUE(first.ok());
  // In the map's own order, which protobuf leaves open.
  EXPECT_THAT(*first.value, testing::UnorderedElementsAre(16u, 17u, 18u));
  EXPECT_EQ(reader->apply_configs().code, NO_UPDATE);

  qx7::Notification n;
  n.set_topic(qx7::NOTIFY_CONFIG_UPDATE);
  n.set_sub_type(qx7::LAMP_CONFIG_UPDATE);
  // Touching the list selects that payload case with no configs, which replaces the three stored
  // ones.
  n.mutable_lamp_config_list();  // an empty list
  reader->on_notification(n);
  EXPECT_EQ(reader->get_lamp_config(16).message, "No config found");
  log.clear();
  // Emptied configs count as a change but report NOT_FOUND with no ids, logging only the begin and
  // end lines; after that, NO_UPDATE returns.
  Result<std::vector<uint32_t>> emptied = reader->apply_configs();
  EXPECT_EQ(emptied.code, NOT_FOUND);
  EXPECT_EQ(emptied.message, "No config found");
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"CmdConfigReader: apply_configs",
                                                   "CmdConfigReader: end apply_configs"}));
  Result<std::vector<uint32_t>> again = reader->apply_configs();
  EXPECT_EQ(again.code, NO_UPDATE);
  EXPECT_EQ(again.message, "No config update");
}

// Changes made while no stream was open are not lost: a re-subscription
// fetches everything again.
TEST_F(ConfigCache, ResubscriptionFetchesAgain) {
  auto reader = make_reader();
  // start opens the subscription stream, and the test waits until the hub sees it before changing
  // data.
  reader->start();
  ASSERT_TRUE(hub.wait_for_subscribers(1, 5s));
  // With announce false, the data changes without a notification, so only a refetch can reveal
  // type 5.
  hub.update_installation(installation("ethernet_range { type: 5 }"), /*announce=*/false);
  // Ending the streams makes the reader subscribe again and rerun the full initial fetch.
  hub.end_streams();
  // The wait is for the second GetAllRules OK line (count 2), the last item of the second fetch.
  ASSERT_TRUE(log.wait_for("CmdConfigReader: Init GetAllRules: OK", 5s, 2));
  EXPECT_EQ(reader->get_ethernet_lamp_id_range().value->type(), 5u);
  // Exactly one fetch, the second, saw type 5.
  EXPECT_EQ(log.count("CmdConfigReader: Init GetEthernetLampIdRange: OK, type=5"), 1u);
  // The reader is stopped before the fixture's hub and channel are destroyed.
  reader->stop();
}

}  // namespace
