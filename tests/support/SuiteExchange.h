#pragma once
// One stand-in exchange for all the tests of a suite: started before the first test and stopped after
// the last (a start costs far more than a test); each test begins with no fault injected.
#include "exchange/ExchangeProcess.h"

#include <gtest/gtest.h>

namespace testing_support {

class SuiteExchangeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ex = new exchange::ExchangeProcess;
        ex->start();
    }
    static void TearDownTestSuite() {
        delete ex;
        ex = nullptr;
    }
    void SetUp() override { ex->control().clearFaults(); }

    static inline exchange::ExchangeProcess* ex = nullptr;
};

} // namespace testing_support
