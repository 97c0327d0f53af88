// Precompiled for the test programs: everything the application's header has, plus GoogleTest.
#pragma once
#ifdef __cplusplus
#include "pch_app.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#endif
