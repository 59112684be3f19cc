// Synthesises the app's alarm sounds as 16-bit mono WAV files:
//   alarm_soundgen <output directory>
// Every sound is built from sines, noise and envelopes, and is shaped to loop
// without a click.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Sample rate in Hz. Every time in seconds becomes a sample index by multiplying by it, and
// writeWav stores it in the header.
constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

using Buffer = std::vector<double>;

// The length is truncated to whole samples; for example 1.4 s gives 30870 samples.
Buffer silence(double seconds) { return Buffer(std::size_t(seconds * kRate), 0.0); }

// Negative times clamp to sample 0 and fractions truncate; for example 0.18 s maps to index 3969.
std::size_t at(double seconds) { return std::size_t(std::max(0.0, seconds) * kRate); }

// Adds a tone whose frequency follows freq(t) (t from the tone's start), with
// the given partials (multiple, relative level) and an attack/decay envelope.
void addTone(Buffer& b, double start, double length, const std::function<double(double)>& freq,
             const std::vector<std::pair<double, double>>& partials, double level, double attack, double decay)
{
    // The phase is accumulated sample by sample rather than computed as 2πft, so a swept freq(t)
    // stays continuous without jumps.
    double phase = 0.0;
    const std::size_t first = at(start);
    const std::size_t n = at(length);
    // Samples past the end of the buffer are dropped, so a tone that overruns is cut off.
    for (std::size_t i = 0; i < n && first + i < b.size(); ++i) {
        const double t = double(i) / kRate;
        phase += 2.0 * kPi * freq(t) / kRate;
        // The attack is a linear ramp to 1 and the decay is exponential with that time constant. A
        // zero value disables either one, so decay 0 holds the tone at full level.
        double env = attack > 0 ? std::min(1.0, t / attack) : 1.0;
        env *= decay > 0 ? std::exp(-t / decay) : 1.0;
        // Because i < n, t stays below length, so this factor falls linearly from 1 to near 0 over
        // the final 5 ms; at 2.5 ms before the end it is 0.5.
        const double tail = std::min(1.0, (length - t) / 0.005); // no click at the end
        double v = 0.0;
        for (const auto& [mult, rel] : partials)
            v += rel * std::sin(phase * mult);
        // Adds into the buffer instead of overwriting, so layered calls mix. The levels can sum
        // past 1 because writeWav normalises.
        b[first + i] += level * env * tail * v;
    }
}

void addConstTone(Buffer& b, double start, double length, double f, const std::vector<std::pair<double, double>>& partials,
                  double level, double attack, double decay)
{
    // Wraps a fixed frequency as a constant freq(t) so the shared tone loop serves both cases.
    addTone(b, start, length, [f](double) { return f; }, partials, level, attack, decay);
}

// A struck bell: inharmonic partials, each dying away at its own pace.
void addBellStrike(Buffer& b, double start, double f, double level, double length)
{
    // Each ratio multiplies f and pairs with the level at the same index.
    static const double ratios[] = {0.5, 1.0, 1.19, 1.56, 2.0, 2.51, 2.66, 3.01};
    static const double levels[] = {0.35, 1.0, 0.6, 0.4, 0.45, 0.25, 0.2, 0.15};
    // Partial k decays with time constant length/(1+0.6k); for length 3.0 that is 3.0 s for k=0
    // and about 0.58 s for k=7, so upper partials die first.
    for (int k = 0; k < 8; ++k)
        addConstTone(b, start, length, f * ratios[k], {{1.0, 1.0}}, level * levels[k], 0.002, length / (1.0 + k * 0.6));
}

// Noise through a one-pole low-pass, with an exponential decay.
void addNoise(Buffer& b, double start, double length, double cutoffHz, double level, double attack, double decay, unsigned seed)
{
    // A fixed seed gives the same noise on every run, so regenerated files are identical.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // One-pole coefficient; at 300 Hz, a = exp(-2π·300/22050) ≈ 0.918. A higher cutoff lowers a
    // and lets more treble through.
    const double a = std::exp(-2.0 * kPi * cutoffHz / kRate);
    double y = 0.0;
    const std::size_t first = at(start);
    const std::size_t n = at(length);
    for (std::size_t i = 0; i < n && first + i < b.size(); ++i) {
        const double t = double(i) / kRate;
        // Each output blends a new white sample with the previous output, weighted by a.
        y = (1.0 - a) * u(rng) + a * y;
        double env = attack > 0 ? std::min(1.0, t / attack) : 1.0;
        env *= decay > 0 ? std::exp(-t / decay) : 1.0;
        b[first + i] += level * env * y;
    }
}

// Rapid hammer strokes on a bell (electric and clockwork bells).
void addRinging(Buffer& b, double start, double length, double f, double strokesPerSecond, double level)
{
    const double step = 1.0 / strokesPerSecond;
    int k = 0;
    // Strokes fall every 1/strokesPerSecond s and odd ones are 6% higher. Each strike rings at
    // most 0.4 s and never past length; at 16 strokes/s over 1.4 s that gives about 23 strikes.
    for (double t = 0.0; t < length; t += step, ++k)
        addBellStrike(b, start + t, k % 2 ? f * 1.06 : f, level, std::min(0.4, length - t));
}

// Partial tables are pairs of (frequency multiple, relative level); kSoftSquare holds only odd
// multiples.
const std::vector<std::pair<double, double>> kPure{{1.0, 1.0}};
const std::vector<std::pair<double, double>> kWarm{{1.0, 1.0}, {2.0, 0.25}, {3.0, 0.1}};
const std::vector<std::pair<double, double>> kSoftSquare{{1.0, 1.0}, {3.0, 0.3}, {5.0, 0.12}, {7.0, 0.05}};
const std::vector<std::pair<double, double>> kReed{{1.0, 1.0}, {2.0, 0.6}, {3.0, 0.45}, {4.0, 0.3}, {5.0, 0.2}, {6.0, 0.1}};

// Equal temperament relative to A4; note(3) ≈ 523.25 Hz and note(7) ≈ 659.26 Hz.
double note(int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); }

Buffer makeAlarm()
{
    // Four 0.1 s beeps end at 0.64 s, so the remaining 0.76 s is the silent gap before the next
    // repeat.
    Buffer b = silence(1.4);
    for (int i = 0; i < 4; ++i)
        addConstTone(b, i * 0.18, 0.1, 880.0, kSoftSquare, 0.5, 0.004, 0);
    return b;
}

Buffer makeBell()
{
    Buffer b = silence(3.0);
    addBellStrike(b, 0.0, 523.25, 0.5, 3.0);
    return b;
}

Buffer makeBirds()
{
    Buffer b = silence(2.6);
    const double starts[] = {0.0, 0.12, 0.24, 0.9, 1.0, 1.6, 1.7, 1.8, 1.9};
    const double lows[] = {2600, 2800, 3000, 3400, 3200, 2500, 2700, 2900, 3100};
    for (int i = 0; i < 9; ++i) {
        const double lo = lows[i];
        // The pitch rises linearly by 1500 Hz across each 0.07 s chirp; the first goes from 2600
        // to 4100 Hz.
        addTone(b, starts[i], 0.07, [lo](double t) { return lo + 1500.0 * t / 0.07; }, kPure, 0.45, 0.005, 0.05);
    }
    return b;
}

Buffer makeBombFall()
{
    Buffer b = silence(3.2);
    // Exponential glide from 1800 to 400 Hz; halfway, at 0.95 s, the pitch is 1800·sqrt(400/1800)
    // ≈ 849 Hz.
    addTone(b, 0.0, 1.9, [](double t) { return 1800.0 * std::pow(400.0 / 1800.0, t / 1.9); }, kWarm, 0.35, 0.2, 0);
    // The low-passed noise burst and the 55 Hz thump both start at 1.9 s, where the glide ends.
    addNoise(b, 1.9, 1.3, 300.0, 2.5, 0.005, 0.35, 7);
    addConstTone(b, 1.9, 1.2, 55.0, kPure, 0.6, 0.005, 0.3);
    return b;
}

Buffer makeCarAlarm()
{
    Buffer b = silence(3.0);
    // The pitch swings between 700 and 1400 Hz twice per second; 3.0 s holds exactly six cycles,
    // so the end meets the start.
    addTone(b, 0.0, 3.0, [](double t) { return 1050.0 + 350.0 * std::sin(2.0 * kPi * 2.0 * t); }, kSoftSquare, 0.4, 0.01, 0);
    return b;
}

Buffer makeClassic()
{
    Buffer b = silence(2.0);
    addRinging(b, 0.0, 1.4, 1250.0, 16.0, 0.18);
    return b;
}

Buffer makeCuckoo()
{
    Buffer b = silence(2.4);
    for (int r = 0; r < 2; ++r) {
        // Two descending pairs one second apart, of about 659 Hz then 523 Hz.
        addConstTone(b, r * 1.0, 0.28, note(7), kWarm, 0.5, 0.02, 0.25);
        addConstTone(b, r * 1.0 + 0.32, 0.4, note(3), kWarm, 0.5, 0.02, 0.3);
    }
    return b;
}

Buffer makeDigital()
{
    Buffer b = silence(1.1);
    for (int i = 0; i < 4; ++i)
        addConstTone(b, i * 0.12, 0.06, 2048.0, kSoftSquare, 0.35, 0.002, 0);
    return b;
}

Buffer makeDogBarking()
{
    Buffer b = silence(2.2);
    for (double s : {0.0, 0.32}) {
        // The pitch falls 500 Hz per second, from 380 to 300 Hz over each 0.16 s bark. The noise
        // seeds are derived from the start times, so they are 3 and 35.
        addTone(b, s, 0.16, [](double t) { return 380.0 - 500.0 * t; }, kReed, 0.25, 0.01, 0.08);
        addNoise(b, s, 0.16, 1500.0, 0.9, 0.005, 0.06, unsigned(s * 100) + 3);
    }
    return b;
}

Buffer makeElectronic()
{
    Buffer b = silence(2.2);
    // Semitone offsets from A4, played in order as 0.11 s notes every 0.13 s.
    const int steps[] = {3, 7, 10, 15, 10, 7, 3, 15};
    for (int i = 0; i < 8; ++i)
        addConstTone(b, i * 0.13, 0.11, note(steps[i]), {{1.0, 1.0}, {3.0, 0.11}, {5.0, 0.04}}, 0.45, 0.005, 0.1);
    return b;
}

Buffer makeHighTone()
{
    Buffer b = silence(1.5);
    addConstTone(b, 0.0, 0.3, 3200.0, kPure, 0.35, 0.01, 0);
    addConstTone(b, 0.5, 0.3, 3200.0, kPure, 0.35, 0.01, 0);
    return b;
}

Buffer makeLullaby()
{
    // A slow music-box tune in C major.
    const int melody[] = {-2, 7, 5, 3, 5, 7, 3, -2, 0, 3, 2, 0, -2};
    // The melody values are offsets from note(3), because 3 is added before calling note. The slot
    // lengths sum to 6.8 s.
    const double lengths[] = {0.4, 0.4, 0.4, 0.8, 0.4, 0.4, 0.8, 0.4, 0.4, 0.4, 0.4, 0.4, 1.2};
    Buffer b = silence(7.4);
    double t = 0.0;
    for (int i = 0; i < 13; ++i) {
        // Each note rings 0.6 s beyond its slot, so successive notes overlap. The last note starts
        // at 5.6 s and ends at 7.4 s, exactly the buffer length.
        addConstTone(b, t, lengths[i] + 0.6, note(melody[i] + 3), {{1.0, 1.0}, {2.0, 0.3}, {4.0, 0.1}}, 0.4, 0.003, 0.5);
        t += lengths[i];
    }
    return b;
}

Buffer makeOldClock()
{
    Buffer b = silence(4.0);
    for (int i = 0; i < 4; ++i) {
        // Four ticks 0.5 s apart, each a noise click plus a short tone that alternates between
        // 2100 and 1700 Hz. The bell at 2.0 s follows the fourth tick.
        addNoise(b, i * 0.5, 0.03, 4000.0, 0.8, 0.0005, 0.006, 11 + i);
        addConstTone(b, i * 0.5, 0.04, i % 2 ? 1700.0 : 2100.0, kPure, 0.2, 0.0005, 0.008);
    }
    addBellStrike(b, 2.0, 392.0, 0.45, 2.0);
    return b;
}

Buffer makeRooster()
{
    Buffer b = silence(3.0);
    // Adds ±1.5% vibrato at 7 Hz around a base frequency.
    auto vib = [](double base, double t) { return base * (1.0 + 0.015 * std::sin(2.0 * kPi * 7.0 * t)); };
    addTone(b, 0.0, 0.2, [&](double t) { return vib(600.0 + 1500.0 * t, t); }, kReed, 0.2, 0.02, 0);
    addTone(b, 0.25, 0.2, [&](double t) { return vib(900.0, t); }, kReed, 0.2, 0.02, 0);
    addTone(b, 0.5, 0.3, [&](double t) { return vib(1000.0 - 600.0 * t, t); }, kReed, 0.2, 0.02, 0);
    // The last segment is the only one that decays, with a 0.9 s time constant over its 0.9 s
    // length.
    addTone(b, 0.85, 0.9, [&](double t) { return vib(950.0 - 380.0 * t, t); }, kReed, 0.2, 0.03, 0.9);
    return b;
}

Buffer makeSchoolBell()
{
    Buffer b = silence(3.0);
    addRinging(b, 0.0, 2.5, 950.0, 25.0, 0.12);
    return b;
}

// The ringing of a telephone: two close tones warbling at 20 Hz.
void addPhoneRing(Buffer& b, double start, double length)
{
    const std::size_t first = at(start);
    // Clipped to the buffer like addTone; samples beyond its end are dropped.
    for (std::size_t i = 0; i < at(length) && first + i < b.size(); ++i) {
        const double t = double(i) / kRate;
        // A square gate derived from the sign of a 20 Hz sine switches the level between 1 and
        // 0.55.
        const double warble = std::sin(2.0 * kPi * 20.0 * t) > 0 ? 1.0 : 0.55;
        // Linear 10 ms fades at both ends avoid clicks.
        const double edge = std::min({1.0, t / 0.01, (length - t) / 0.01});
        b[first + i] += 0.3 * edge * warble * (std::sin(2.0 * kPi * 1000.0 * t) + 0.8 * std::sin(2.0 * kPi * 1150.0 * t));
    }
}

Buffer makeTelephoneRingLong()
{
    Buffer b = silence(3.0);
    addPhoneRing(b, 0.0, 2.0);
    return b;
}

Buffer makeTelephoneRing()
{
    Buffer b = silence(2.0);
    // Two 0.4 s bursts 0.2 s apart, followed by 1.0 s of silence before a loop repeats.
    addPhoneRing(b, 0.0, 0.4);
    addPhoneRing(b, 0.6, 0.4);
    return b;
}

bool writeWav(const std::string& path, Buffer b)
{
    // Normalises so the loudest sample hits 0.8 of full scale. An all-zero buffer gets gain 0 and
    // is written as zeros instead of dividing by zero.
    double peak = 0.0;
    for (double v : b)
        peak = std::max(peak, std::fabs(v));
    const double gain = peak > 0 ? 0.8 / peak : 0.0;
    std::vector<int16_t> pcm(b.size());
    for (std::size_t i = 0; i < b.size(); ++i)
        pcm[i] = int16_t(std::lround(std::clamp(b[i] * gain, -1.0, 1.0) * 32767.0));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // The bytes are written least significant first, so the header is little-endian whatever the
    // host order.
    auto u32 = [f](uint32_t v) { unsigned char c[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; std::fwrite(c, 1, 4, f); };
    auto u16 = [f](uint16_t v) { unsigned char c[2] = {uint8_t(v), uint8_t(v >> 8)}; std::fwrite(c, 1, 2, f); };
    const uint32_t dataBytes = uint32_t(pcm.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts everything after this field, that is 36 header bytes plus the data.
    // Silence's 22050 samples give 44100 data bytes and 44136 here.
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(kRate);
    // Byte rate and block align follow from one channel of 2-byte samples.
    u32(kRate * 2);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    for (int16_t s : pcm)
        u16(uint16_t(s));
    // Data buffered by fwrite is flushed at close, so a failed fclose reports a write that did not
    // complete.
    return std::fclose(f) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Exits with 2 for wrong usage and with 1 for a write failure.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::pair<const char*, Buffer (*)()> sounds[] = {
        {"Alarm", makeAlarm},
        {"Bell", makeBell},
        {"Birds", makeBirds},
        {"Bomb Fall", makeBombFall},
        {"Car Alarm", makeCarAlarm},
        {"Classic", makeClassic},
        {"Cuckoo", makeCuckoo},
        {"Digital", makeDigital},
        {"Dog Barking", makeDogBarking},
        {"Electronic", makeElectronic},
        {"High Tone", makeHighTone},
        {"Lullaby", makeLullaby},
        {"Old Clock", makeOldClock},
        {"Rooster", makeRooster},
        {"School Bell", makeSchoolBell},
        {"Telephone Ring - Long", makeTelephoneRingLong},
        {"Telephone Ring", makeTelephoneRing},
        {"Silence", [] { return silence(1.0); }},
    };
    for (const auto& [name, make] : sounds) {
        // The sound names contain spaces and are used verbatim as file names.
        const std::string path = dir + "/" + name + ".wav";
        // Stops at the first failure; files already written stay in place.
        if (!writeWav(path, make())) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
