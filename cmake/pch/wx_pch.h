// Headers every library built on wxWidgets includes, compiled once and shared
// by all of them.
#pragma once

#include <wx/wx.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
