#pragma once

// What the editor draws natively: the photographic knobs, the faceplate surface of each finish
// (metal, gradients, custom colour with artwork) and the ink that reads well on it.

#include <juce_gui_basics/juce_gui_basics.h>

namespace zevrin
{

/** The editor's look: the framework's default look, with knobs drawn from a picture of a machined
    knob and a pointer line. Only the pointer moves; the picture does not rotate. */
class HardwareLook : public juce::LookAndFeel_V4
{
public:
    explicit HardwareLook (juce::Image knobPicture = {});
    ~HardwareLook() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    juce::Image knob;
};

/** Draws the faceplate surface of `faceplate` (a creation's "appearance"."faceplate" object, or
    void) into area. Message thread (painting). */
void drawFaceplate (juce::Graphics& g, juce::Rectangle<float> area, const juce::var& faceplate,
                    const juce::Image& metal, const juce::Image& artwork);

/** The text colour that suits the faceplate's finish. */
juce::Colour faceInk (const juce::var& faceplate);

/** The two material pictures, from the embedded resources through the image cache. */
juce::Image machinedKnobPicture();
juce::Image agedMetalPicture();

} // namespace zevrin
