// The main of every test program: the network module is the one the build
// made, whatever folder the test program runs from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/loader.hpp"

int main(int argc, char** argv) {
  kesu::net::UseModuleFile(KESU_NET_MODULE_FILE);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
