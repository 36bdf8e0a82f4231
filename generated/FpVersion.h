// The one version of the product, from project(VERSION) in CMakeLists.txt.
// Generated at configure time; never edited by hand.
#pragma once

#define FP_VERSION_MAJOR 1
#define FP_VERSION_MINOR 0
#define FP_VERSION_PATCH 0
#define FP_VERSION_TWEAK 0
#define FP_VERSION_STRING "1.0.0.0"
#define FP_VERSION_WSTRING L"1.0.0.0"
