// Writes the program's own sounds, the defaults of the sound settings, as wave files (22,050 Hz,
// 16-bit, mono) into the folder named on the command line: beep.wav (the countdown's tick),
// win.wav (an auction won), gong.wav (an auction lost) and frog.wav (an error). The build runs
// it, so the sounds lie beside the program.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kTwoPi = 2 * std::numbers::pi;

using Samples = std::vector<double>;  // -1 to 1

// `seconds` of `wave(t)`, faded in and out over 5 ms so that it does not click.
Samples Tone(double seconds, const std::function<double(double)>& wave) {
    const int count = static_cast<int>(seconds * kRate);
    const int fade = kRate / 200;
    Samples out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        double gain = 1;
        if (i < fade) gain = double(i) / fade;
        if (count - i < fade) gain = double(count - i) / fade;
        out[static_cast<size_t>(i)] = gain * wave(double(i) / kRate);
    }
    return out;
}

Samples Silence(double seconds) { return Samples(static_cast<size_t>(seconds * kRate), 0.0); }

void Append(Samples& to, const Samples& more) { to.insert(to.end(), more.begin(), more.end()); }

void Put(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool WriteWave(const std::string& path, const Samples& samples) {
    std::string data;
    for (double s : samples) {
        const double clipped = std::fmax(-1.0, std::fmin(1.0, s));
        Put(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(clipped * 26000))), 2);
    }
    std::string file = "RIFF";
    Put(file, 36 + static_cast<uint32_t>(data.size()), 4);
    file += "WAVEfmt ";
    Put(file, 16, 4);
    Put(file, 1, 2);  // PCM
    Put(file, 1, 2);  // mono
    Put(file, kRate, 4);
    Put(file, kRate * 2, 4);
    Put(file, 2, 2);
    Put(file, 16, 2);
    file += "data";
    Put(file, static_cast<uint32_t>(data.size()), 4);
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << file << data;
    return static_cast<bool>(stream.flush());
}

Samples Beep() {
    return Tone(0.09, [](double t) { return 0.8 * std::sin(kTwoPi * 1000 * t); });
}

Samples Win() {
    Samples out;
    for (double frequency : {523.25, 659.25, 783.99})
        Append(out, Tone(0.12, [frequency](double t) {
                   return 0.6 * std::sin(kTwoPi * frequency * t) + 0.2 * std::sin(kTwoPi * 2 * frequency * t);
               }));
    Append(out, Tone(0.35, [](double t) {
               return std::exp(-3 * t) * (0.6 * std::sin(kTwoPi * 1046.5 * t) + 0.2 * std::sin(kTwoPi * 2093 * t));
           }));
    return out;
}

Samples Gong() {
    return Tone(1.6, [](double t) {
        const double partials = 0.5 * std::sin(kTwoPi * 147 * t) +
                                0.3 * std::exp(-1.5 * t) * std::sin(kTwoPi * 301 * t) +
                                0.2 * std::exp(-3 * t) * std::sin(kTwoPi * 453 * t);
        return std::exp(-2 * t) * partials;
    });
}

Samples Frog() {
    // A croak: a buzzing low tone, its loudness throbbing, twice.
    const auto croak = [](double t) {
        const double phase = std::fmod(95 * t, 1.0);
        const double buzz = 2 * phase - 1;  // sawtooth
        return 0.7 * buzz * (0.55 + 0.45 * std::sin(kTwoPi * 28 * t));
    };
    Samples out = Tone(0.18, croak);
    Append(out, Silence(0.07));
    Append(out, Tone(0.22, croak));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const struct {
        const char* name;
        Samples samples;
    } sounds[] = {{"beep.wav", Beep()}, {"win.wav", Win()}, {"gong.wav", Gong()}, {"frog.wav", Frog()}};
    for (const auto& sound : sounds) {
        if (!WriteWave(folder + "/" + sound.name, sound.samples)) {
            std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), sound.name);
            return 1;
        }
    }
    return 0;
}
