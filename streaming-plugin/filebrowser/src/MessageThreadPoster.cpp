/*
 * Queues work for the message thread; each queued call shares the reference-counted Liveness and
 * skips its work once the destructor has cleared the flag.
 */
#include "filebrowser/MessageThreadPoster.h"

MessageThreadPoster::MessageThreadPoster() : m_liveness (new Liveness()) {}

MessageThreadPoster::~MessageThreadPoster()
{
    m_liveness->alive = false;
}

bool MessageThreadPoster::post (std::function<void()> work) const
{
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return false;
    juce::ReferenceCountedObjectPtr<Liveness> liveness (m_liveness);
    return juce::MessageManager::callAsync ([liveness, work = std::move (work)]
    {
        if (liveness->alive)
            work();
    });
}
