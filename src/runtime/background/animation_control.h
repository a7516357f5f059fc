#pragma once

namespace kerravo {

// An animation the UI lets the background managers stop.
class AnimationControl {
public:
    virtual ~AnimationControl() = default;
    // May fail (throw) once the animation's owner has released it.
    virtual bool isAnimating() const = 0;
    // `canceled`: the animation ends where it stands, without completing.
    virtual void stop(bool canceled) = 0;
};

} // namespace kerravo
