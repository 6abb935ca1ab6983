#include "library/LibraryWorker.h"

namespace
{
const juce::String shippedOrigin { "https://zevrin.example.com" };
}

LibraryWorker::LibraryWorker() : LibraryWorker (shippedOrigin) {}

LibraryWorker::LibraryWorker (const juce::String& serviceOrigin)
    : juce::Thread ("Zevrin library delivery"), origin (serviceOrigin)
{
}

zevrin::HttpReply LibraryWorker::http (const juce::String&, const juce::String&, const juce::String&,
                                       const juce::String&)
{
    return {};
}
