/*
 * Counts Init constructions minus destructions in one atomic that any thread can read.
 */
#include "RemoteCall/Init.h"

#include <atomic>

namespace rcall {

namespace {
std::atomic<int> holders { 0 };
}

Init::Init()
{
    ++holders;
}

Init::~Init()
{
    --holders;
}

int Init::getInitCount()
{
    return holders.load();
}

} // namespace rcall
