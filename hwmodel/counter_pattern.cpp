/*
 * Walks one channel's samples, skips those before the first counter value, takes channel and step
 * from that value and then compares each step with the one before it plus one. Both entry points
 * only turn stride and offset into a count and a getter for this shared loop. Result indices count
 * the channel's own samples, not elements of the interleaved span.
 */
#include "counter_pattern.h"

namespace hwmodel {

namespace {

template <typename Get>
CounterRun Check(size_t count, Get get) {
    CounterRun run;
    size_t i = 0;
    while (i < count && !IsCounterValue(get(i)))
        ++i;
    if (i == count)
        return run;
    run.found = true;
    run.start = i;
    run.length = count - i;
    const int16_t first = get(i);
    run.channel = CounterChannel(first);
    run.firstStep = CounterStep(first);
    uint32_t step = run.firstStep;
    bool broken = false; // the previous sample was no counter value: resync on the next one
    auto mark = [&](size_t at) {
        if (run.firstBreak == CounterRun::npos)
            run.firstBreak = at;
    };
    for (++i; i < count; ++i) {
        const int16_t v = get(i);
        if (!IsCounterValue(v)) {
            ++run.invalid;
            mark(i);
            broken = true;
            continue;
        }
        if (CounterChannel(v) != run.channel) {
            ++run.wrongChannel;
            mark(i);
        }
        const uint32_t s = CounterStep(v);
        const uint32_t expected = (step + 1) % kCounterPeriod;
        // With 10 expected, a 12 is 2 ahead and a gap, while a 9 is 4094 ahead, over 2047, and a
        // repeat. Right after an invalid sample any step is accepted.
        if (s != expected && !broken) {
            // Forward distance modulo the period: a short step back is a repeat, else a gap.
            const uint32_t ahead = (s + kCounterPeriod - expected) % kCounterPeriod;
            if (ahead > kCounterPeriod / 2)
                ++run.repeats;
            else
                ++run.gaps;
            mark(i);
        }
        broken = false;
        step = s;
    }
    return run;
}

} // namespace

CounterRun FindCounterRun(std::span<const int16_t> samples, size_t stride, size_t offset) {
    if (stride == 0 || offset >= samples.size())
        return {};
    // Rounds up to include a last partial frame: 10 samples, stride 4, offset 1 give 3, at 1, 5
    // and 9.
    const size_t count = (samples.size() - offset + stride - 1) / stride;
    return Check(count, [&](size_t i) { return samples[offset + i * stride]; });
}

CounterRun FindCounterRun32(std::span<const int32_t> samples, size_t stride, size_t offset) {
    if (stride == 0 || offset >= samples.size())
        return {};
    const size_t count = (samples.size() - offset + stride - 1) / stride;
    return Check(count, [&](size_t i) {
        return static_cast<int16_t>(static_cast<uint32_t>(samples[offset + i * stride]) >> 16);
    });
}

} // namespace hwmodel
