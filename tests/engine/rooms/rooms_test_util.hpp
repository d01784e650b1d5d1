#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "room/room_test_util.hpp"
#include "support/stdin_pipe.hpp"

namespace korva::engine::rooms::testing {

using namespace std::chrono_literals;

// The room client's test helpers serve these tests too.
using room::testing::client_for;
using room::testing::error_of;
using room::testing::fresh_addr;
using room::testing::fresh_ticket;
using room::testing::run;
using room::testing::test_runtime;

using test::Pipe;

}  // namespace korva::engine::rooms::testing
