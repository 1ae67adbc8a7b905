#pragma once
// The client's real core beside a second core instance that hosts remote control on
// 127.0.0.1; discovery is aimed at the host's loopback port only.
#include "core_harness.h"
#include "real_core_suite.h"
#include "remote/remote_service.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tavro::testing {

class RealCoreBesideHost : public RealCoreSuite {
 protected:
  static void SetUpTestSuite() {
    // Loopback only: hosting on 127.0.0.1, discovery sent to one loopback port.
    setenv("TAVRO_REMOTE_BIND", "127.0.0.1", 1);
    setenv("TAVRO_REMOTE_PORT", "0", 1);
    setenv("TAVRO_REMOTE_DISCOVERY_PORT", "0", 1);
    setenv("TAVRO_REMOTE_DISCOVERY_TARGETS", "", 1);
    RealCoreSuite::SetUpTestSuite();
  }
};

// A started host named `name`; the client's discovery reaches it alone.
struct LoopbackRemoteHost {
  CoreHarness core;
  std::string pin;
  qint64 port = 0;

  explicit LoopbackRemoteHost(const std::string &name) {
    core.initCore();
    const ::tavro::core::Json info = core.call<::tavro::core::Op::remoteStart>(name).json();
    pin = info.at("pin");
    port = info.at("port").get<qint64>();
    const uint16_t discovery = core.core().service<remote::RemoteService>().discoveryPort();
    EXPECT_NE(discovery, 0);
    const std::string targets = "127.0.0.1:" + std::to_string(discovery);
    setenv("TAVRO_REMOTE_DISCOVERY_TARGETS", targets.c_str(), 1);
  }
};

}  // namespace tavro::testing
