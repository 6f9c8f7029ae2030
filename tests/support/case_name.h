#pragma once

#include <string>

#include <gtest/gtest.h>

// Names a parameterised case after the `name` field of its parameter.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case> &test)
{
    return test.param.name;
}
