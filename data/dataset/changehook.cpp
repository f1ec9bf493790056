#include "data/dataset/changehook.h"

#include <atomic>

namespace data {
namespace {
std::atomic<const ChangeHook*> g_hook{nullptr};
} // namespace

void setChangeHook(const ChangeHook* hook) { g_hook = hook; }
const ChangeHook* changeHook() { return g_hook; }

} // namespace data
