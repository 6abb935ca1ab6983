#pragma once

// The library manager's button look: rounded bodies, mint for the primary actions (component ID
// "primary"), slate for the others.

#include <juce_gui_basics/juce_gui_basics.h>

class StudioLook : public juce::LookAndFeel_V4
{
public:
    ~StudioLook() override = default;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& colour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
};
