// The station side for the Commander's tests: the statehub stand-in on a
// free local port serving an installation, a registry of the test's own and
// a Commander on both (initialised, not started).
#pragma once

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commander.h"
#include "device_element_linker.h"
#include "linked_lamp.h"
#include "statehub_standin.h"

struct UpdateStation {
  explicit UpdateStation(const std::string& installation = "") {
    statehub::Installation setup;
    std::string error;
    EXPECT_TRUE(statehub::parse_installation(installation, &setup, &error)) << error;
    hub = std::make_unique<statehub::StandIn>(setup);
    EXPECT_TRUE(hub->start("127.0.0.1:0"));
    channel = grpc::CreateChannel(hub->address(), grpc::InsecureChannelCredentials());
    commander.init(channel);
  }

  LinkedLamp& add_lamp(const std::string& mac, uint32_t lamp_id, bool parent = false,
                       const std::string& version = "1.4.1",
                       LinkedLamp::Link link = LinkedLamp::Link::unix_pair) {
    LampFields f;
    f.lamp_id = lamp_id;
    f.lamp_lla = "fe80::" + std::to_string(lamp_id);
    f.mac = mac;
    f.connection_type = 1;
    f.parent = parent ? 1 : 0;
    f.firmware_version = version;
    lamps.push_back(std::make_unique<LinkedLamp>(registry, channel, f, link));
    EXPECT_TRUE(lamps.back()->bound);
    return *lamps.back();
  }

  std::unique_ptr<statehub::StandIn> hub;
  std::shared_ptr<grpc::Channel> channel;
  DeviceElementLinker registry;
  Commander commander{&registry};
  std::vector<std::unique_ptr<LinkedLamp>> lamps;  // before the commander goes
};
