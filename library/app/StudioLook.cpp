/*
 * Draws each button with this look from two facts only: whether its component ID is "primary", and
 * whether it is enabled. The background ignores the colour passed in and adds a white wash when
 * hovered, stronger when pressed. Text is bold on a single line, and disabled buttons fade both
 * body and text.
 */
#include "library/app/StudioLook.h"

namespace
{
bool primary (const juce::Component& button)
{
    return button.getComponentID() == "primary";
}
} // namespace

void StudioLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                       bool highlighted, bool down)
{
    // Inset by half a pixel so the one-pixel outline stays inside the button's bounds.
    const auto body = button.getLocalBounds().toFloat().reduced (0.5f);
    const auto isPrimary = primary (button);

    g.setColour (juce::Colour (isPrimary ? 0xffa7eed7 : 0xff202c39).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.4f));
    g.fillRoundedRectangle (body, 9.0f);

    if (highlighted || down)
    {
        g.setColour (juce::Colours::white.withAlpha (down ? 0.12f : 0.06f));
        g.fillRoundedRectangle (body, 9.0f);
    }

    g.setColour (juce::Colour (isPrimary ? 0xffc5ffe9 : 0xff3a4858));
    g.drawRoundedRectangle (body, 9.0f, 1.0f);
}

void StudioLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.setColour (juce::Colour (primary (button) ? 0xff102d2a : 0xffe4ebf1).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.35f));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (10, 3), juce::Justification::centred, 1);
}
