// A small conference host on the public interface only.
//
//   conference_host [--layouts FILE] [--out FILE] [--seconds N]
//                   [--3d | --no-3d] [--reverb | --no-reverb] [--quality 1..5]
//                   [--headphones | --speakers [--half-span DEGREES]]
//                   [--place X,Y,Z ...] [TALKER.wav ...]
//
// It starts the library on built-in defaults (48 kHz, 10 ms periods, stereo,
// interleaved), makes one room with the default layout of the given room
// configuration file (the built-in open fallback layout without one), adds
// one talker per 16-bit WAV file, or three synthesised voices when none is
// given, and one listener at the origin facing +z. It then runs the
// conference period by period, writes the listener's mix to a WAV file and
// prints one line per participant.
//
// By default the listener hears the talkers binaurally on headphones, from
// where they stand around it, with the far layers' room sound. --no-3d gives
// the plain stereo sum; --speakers prepares the mix for a loudspeaker pair
// at the given half-span angle (default 15 degrees). Each --place puts the
// next talker at a position (x right, y up, z forward, in room units; 100
// units attenuate by the listener's 6 dB).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "halvorn.h"

namespace {

constexpr int kRate = 48000;
// 480 frames at 48000 Hz is one 10 ms period; every talker's block size is scaled from it.
constexpr int kFrames = 480;
constexpr int kRoom = 1;
// Talker ids run 1, 2, 3 and so on, so the listener's id stays apart from them while there are
// fewer than 100 talkers.
constexpr int kListener = 100;
constexpr double kPi = 3.14159265358979323846;

struct options {
  const char* layouts = nullptr;
  std::string out = "conference_mix.wav";
  double seconds = 6.0;
  bool mixing_3d = true;
  bool reverb = true;
  int quality = 3;
  bool speakers = false;
  // Degrees, always sent to the listener as HVN_CONTROL_HALF_SPAN_ANGLE, whether or not --speakers
  // is given.
  int half_span = 15;
  // Taken in order by the talkers; talkers beyond its end fall back to the built-in places.
  std::vector<hvn_position> places;
  std::vector<std::string> talkers;
};

// ---- WAV files (16-bit PCM) ------------------------------------------------------

struct wav {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// Little-endian; the top byte is widened to uint32_t before shifting by 24, so a byte of 0x80 or
// more never shifts into an int's sign bit.
uint32_t read_u32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t read_u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Loads the whole file and walks its RIFF chunks from offset 12. A fmt chunk must come before the
// data chunk, and the first data chunk after it ends the walk; on failure error holds a short
// reason.
bool read_wav(const std::string& path, wav& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open it";
    return false;
  }
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    error = "not a RIFF/WAVE file";
    return false;
  }
  bool have_format = false;
  // A chunk header needs 8 bytes: a four-character id and a 32-bit size.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = read_u32(bytes.data() + at + 4);
    const size_t body = at + 8;
    // A chunk that runs past the end of the file stops the walk, except the data chunk, which is
    // kept and clamped to the bytes present.
    if (body + size > bytes.size() && std::memcmp(bytes.data() + at, "data", 4) != 0) break;
    // The fields read below lie in the first 16 bytes of the body, so a shorter fmt chunk is
    // skipped.
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
      const uint16_t format = read_u16(bytes.data() + body);
      out.channels = read_u16(bytes.data() + body + 2);
      out.rate = static_cast<int>(read_u32(bytes.data() + body + 4));
      const uint16_t bits = read_u16(bytes.data() + body + 14);
      if (format != 1 || bits != 16) {
        error = "only 16-bit PCM is read";
        return false;
      }
      have_format = true;
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && have_format) {
      const size_t available = std::min<size_t>(size, bytes.size() - body);
      // Two bytes per sample; an odd trailing byte is dropped.
      out.samples.resize(available / 2);
      for (size_t i = 0; i < out.samples.size(); ++i)
        out.samples[i] = static_cast<int16_t>(read_u16(bytes.data() + body + 2 * i));
      // Checked only once data is found, so an unsupported channel count fails after the samples
      // are read.
      if (out.channels < 1 || out.channels > 2) {
        error = "only mono and stereo files are read";
        return false;
      }
      return true;
    }
    // Chunks are padded to an even length: a body of 3 bytes is followed by one pad byte, so the
    // next chunk starts at body + 4.
    at = body + size + (size & 1);
  }
  error = "no fmt and data chunks";
  return false;
}

void put_u32(std::ofstream& f, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 24)};
  f.write(reinterpret_cast<const char*>(b), 4);
}
void put_u16(std::ofstream& f, uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  f.write(reinterpret_cast<const char*>(b), 2);
}

// Writes the 44-byte canonical PCM header followed by the samples, and returns the stream's state
// after every write.
bool write_wav(const std::string& path, int rate, int channels,
               const std::vector<int16_t>& samples) {
  std::ofstream f(path, std::ios::binary);
  if (!f) return false;
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  f.write("RIFF", 4);
  // The RIFF size counts everything after this field: 4 bytes of WAVE, a 24-byte fmt chunk and the
  // 8-byte data header make 36, plus the samples.
  put_u32(f, 36 + data_bytes);
  f.write("WAVEfmt ", 8);
  put_u32(f, 16);
  put_u16(f, 1);
  put_u16(f, static_cast<uint16_t>(channels));
  put_u32(f, static_cast<uint32_t>(rate));
  // Byte rate: 48000 Hz × 2 channels × 2 bytes = 192000.
  put_u32(f, static_cast<uint32_t>(rate * channels * 2));
  // Block alignment: bytes per frame, 4 for stereo.
  put_u16(f, static_cast<uint16_t>(channels * 2));
  put_u16(f, 16);
  f.write("data", 4);
  put_u32(f, data_bytes);
  for (int16_t s : samples) put_u16(f, static_cast<uint16_t>(s));
  return static_cast<bool>(f);
}

// ---- synthesised voices --------------------------------------------------------

// A vowel-like voice: a glottal pulse train at pitch f0 through two formant
// resonators, spoken in syllables that come and go at its own pace.
class synthetic_voice {
 public:
  // The formant bandwidths are fixed at 90 and 120 Hz; offset shifts where the voice is in its
  // syllable cycle, so voices built with different offsets start their syllables at different
  // times.
  synthetic_voice(double f0, double f1, double f2, double syllable_rate, double offset)
      : f0_(f0), syllable_rate_(syllable_rate), offset_(offset) {
    set_resonator(formant1_, f1, 90.0);
    set_resonator(formant2_, f2, 120.0);
  }

  // phase_ advances by f0/48000 per sample and emits a unit impulse each time it wraps, one per
  // pitch period; at f0 = 110 that is about every 436 samples.
  int16_t next() {
    const double t = static_cast<double>(n_++) / kRate;
    // Slight vibrato so that it does not sound like a test tone.
    phase_ += f0_ * (1.0 + 0.01 * std::sin(2.0 * kPi * 5.0 * t)) / kRate;
    double excitation = 0.0;
    if (phase_ >= 1.0) {
      phase_ -= 1.0;
      excitation = 1.0;
    }
    const double voiced = 0.6 * run(formant1_, excitation) + 0.4 * run(formant2_, excitation);
    // A half sine over each syllable (1/syllable_rate seconds). Values under 0.3 are gated to
    // zero, which silences roughly the first and last tenth of every syllable.
    const double syllable = std::sin(kPi * std::fmod(t * syllable_rate_ + offset_, 1.0));
    const double envelope = syllable > 0.3 ? syllable : 0.0;
    // 12000 sets the level; the clamp keeps the sample within int16_t before the cast.
    const double sample = 12000.0 * envelope * voiced;
    return static_cast<int16_t>(std::clamp(sample, -32768.0, 32767.0));
  }

 private:
  struct resonator {
    double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;
  };
  // Two-pole resonator: the pole radius exp(-pi·B/48000) sets the bandwidth, the angle sets the
  // centre frequency, and gain 1 - radius scales the input. At B = 90 Hz, radius ≈ 0.9941 and gain
  // ≈ 0.0059.
  static void set_resonator(resonator& r, double frequency, double bandwidth) {
    const double radius = std::exp(-kPi * bandwidth / kRate);
    r.a1 = 2.0 * radius * std::cos(2.0 * kPi * frequency / kRate);
    r.a2 = -radius * radius;
    r.gain = 1.0 - radius;
  }
  // y = gain·x + a1·y1 + a2·y2, then the two-sample history shifts. The fixed gain of 8 brings the
  // formant outputs up to a usable level.
  static double run(resonator& r, double x) {
    const double y = r.gain * x + r.a1 * r.y1 + r.a2 * r.y2;
    r.y2 = r.y1;
    r.y1 = y;
    return y * 8.0;
  }

  double f0_, syllable_rate_, offset_;
  double phase_ = 0.0;
  long n_ = 0;
  resonator formant1_, formant2_;
};

// ---- the conference ------------------------------------------------------------

struct talker {
  int id = 0;
  std::string name;
  wav audio;  // interleaved 16-bit at its own rate
  // Frames of audio already fed; once it reaches the end, the talker feeds silence.
  size_t next_frame = 0;
  // Frames in one 10 ms block at the file's own rate, set in make_talkers.
  int frames_per_call = 0;
  hvn_position position{0, 0, 0};
  // Input calls made, one per period, including those made after the file has ended.
  long periods = 0;
  int peak = 0;
};

const char* type_name(int type) {
  switch (type) {
    case HVN_PARTICIPANT_REGULAR: return "regular";
    case HVN_PARTICIPANT_SOURCE_ONLY: return "source only";
    case HVN_PARTICIPANT_LISTENER_ONLY: return "listener only";
  }
  return "?";
}

// The trailing %c catches extra characters: "1,2,3x" gives 4 conversions and is refused. Exactly 3
// are required.
bool parse_position(const char* text, hvn_position& p) {
  char tail = 0;
  return std::sscanf(text, "%d,%d,%d%c", &p.x, &p.y, &p.z, &tail) == 3;
}

// Returns false for help, an unknown --option, or a value option given as the last argument. All
// three cases fall to the --prefix branch and the usage message. Any other argument is a talker
// path. atof and atoi turn junk into 0, so a bad --seconds ends in false at the final test.
bool parse(int argc, char** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if ((a == "--layouts" || a == "--out" || a == "--seconds" || a == "--quality" ||
         a == "--half-span" || a == "--place") &&
        has_value) {
      const char* v = argv[++i];
      if (a == "--layouts") o.layouts = v;
      if (a == "--out") o.out = v;
      if (a == "--seconds") o.seconds = std::atof(v);
      if (a == "--quality") o.quality = std::atoi(v);
      if (a == "--half-span") o.half_span = std::atoi(v);
      if (a == "--place") {
        hvn_position p{};
        if (!parse_position(v, p)) return false;
        o.places.push_back(p);
      }
    } else if (a == "--3d" || a == "--no-3d") {
      o.mixing_3d = a == "--3d";
    } else if (a == "--reverb" || a == "--no-reverb") {
      o.reverb = a == "--reverb";
    } else if (a == "--headphones" || a == "--speakers") {
      o.speakers = a == "--speakers";
    } else if (a == "-h" || a == "--help" || a.rfind("--", 0) == 0) {
      return false;
    } else {
      o.talkers.push_back(a);
    }
  }
  return o.seconds > 0.0;
}

// Without WAV paths, builds three synthetic voices, each --seconds long. Otherwise reads every
// file in full, so --seconds does not shorten them. An unreadable file ends the program with
// status 1.
std::vector<talker> make_talkers(const options& o) {
  std::vector<talker> talkers;
  // Default places, used in turn and reused cyclically for a sixth talker onward.
  const hvn_position places[] = {{-150, 0, 100}, {0, 0, 150}, {150, 0, 100},
                                 {-100, 0, -100}, {100, 0, -100}};
  if (o.talkers.empty()) {
    // Three clearly different voices: low "ah", high "ee", middle "oo".
    const struct {
      const char* name;
      double f0, f1, f2, syllables, offset;
    } voices[] = {{"low ah", 110, 730, 1090, 2.5, 0.0},
                  {"high ee", 230, 270, 2290, 3.5, 0.33},
                  {"middle oo", 160, 300, 870, 3.0, 0.66}};
    // At the default 6 seconds this is 288000 frames.
    const long frames = static_cast<long>(o.seconds * kRate);
    for (const auto& v : voices) {
      talker t;
      t.name = std::string("synthetic ") + v.name;
      t.audio.rate = kRate;
      t.audio.channels = 1;
      synthetic_voice voice(v.f0, v.f1, v.f2, v.syllables, v.offset);
      t.audio.samples.resize(static_cast<size_t>(frames));
      for (auto& s : t.audio.samples) s = voice.next();
      talkers.push_back(std::move(t));
    }
  } else {
    for (const std::string& path : o.talkers) {
      talker t;
      std::string error;
      if (!read_wav(path, t.audio, error)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        std::exit(1);
      }
      // When the path has no '/', find_last_of gives npos, and npos + 1 wraps to 0, so the whole
      // path is kept.
      t.name = path.substr(path.find_last_of('/') + 1);
      talkers.push_back(std::move(t));
    }
  }
  for (size_t i = 0; i < talkers.size(); ++i) {
    talkers[i].id = static_cast<int>(i) + 1;
    talkers[i].position = i < o.places.size() ? o.places[i] : places[i % 5];
    // Integer frames per 10 ms: 44100 Hz gives 441. 22050 Hz gives 220.5, which truncates to 220;
    // the add call in join refuses such a rate.
    talkers[i].frames_per_call = talkers[i].audio.rate * kFrames / kRate;
  }
  return talkers;
}

// ---- joining, running, reporting ----------------------------------------------

// Prints a refused call; every call below checks its code, as a host should.
bool check(hvn_error_code result, const char* call) {
  if (result == HVN_ERROR_NONE) return true;
  std::fprintf(stderr, "%s: %s\n", call, hvn_error_code_to_string(result));
  return false;
}

// Creates the room and adds the talkers and the listener with its controls.
bool join(hvn_handle h, const std::vector<talker>& talkers, const options& o, int& layout) {
  // Order matters: room, then layout, then talkers, then the listener, then the listener's
  // controls. Any refusal stops the join.
  if (!check(hvn_create_room(h, kRoom), "hvn_create_room")) return false;
  if (!check(hvn_get_room_layout(h, kRoom, &layout), "hvn_get_room_layout")) return false;
  for (const talker& t : talkers) {
    const hvn_participant_configuration c{t.audio.rate, t.audio.channels,
                                          HVN_PARTICIPANT_REGULAR};
    const hvn_error_code result = hvn_add_participant(h, kRoom, t.id, t.name.c_str(), c);
    if (result != HVN_ERROR_NONE) {
      std::fprintf(stderr,
                   "%s cannot join (%s): its 10 ms block at %d Hz must be a whole number of "
                   "frames, at most 48000 Hz (44100 works, 22050 does not)\n",
                   t.name.c_str(), hvn_error_code_to_string(result), t.audio.rate);
      return false;
    }
    // Free positions exist only in open rooms; closed layouts seat everyone
    // and refuse a position with HVN_ERROR_INVALID_CONTROL.
    const hvn_error_code placed = hvn_set_participant_position(h, kRoom, t.id, t.position, {0, 0});
    // HVN_ERROR_INVALID_CONTROL is tolerated because it means the layout seats participants
    // itself; any other failure aborts.
    if (placed != HVN_ERROR_INVALID_CONTROL && !check(placed, "hvn_set_participant_position"))
      return false;
  }
  // The listener only receives: mono at 48 kHz, and it sends no audio.
  if (!check(hvn_add_participant(h, kRoom, kListener, "listener",
                                 {kRate, 1, HVN_PARTICIPANT_LISTENER_ONLY}),
             "hvn_add_participant (listener)"))
    return false;
  const hvn_error_code placed =
      hvn_set_participant_position(h, kRoom, kListener, {0, 0, 0}, {0, 0});
  if (placed != HVN_ERROR_INVALID_CONTROL && !check(placed, "hvn_set_participant_position"))
    return false;
  // Applied in this order; the first refusal prints the control, its value and the code, then
  // fails the join.
  const struct {
    hvn_audio_control control;
    int value;
  } listener_controls[] = {
      {HVN_CONTROL_MIXING_3D_ENABLE, o.mixing_3d ? 1 : 0},
      {HVN_CONTROL_MIXING_3D_REVERB_ENABLE, o.reverb ? 1 : 0},
      {HVN_CONTROL_DEVICE, o.speakers ? HVN_DEVICE_SPEAKER : HVN_DEVICE_HEADPHONE},
      {HVN_CONTROL_HALF_SPAN_ANGLE, o.half_span},
  };
  for (const auto& c : listener_controls) {
    const hvn_error_code result = hvn_set_participant_state(h, kRoom, kListener, c.control, c.value);
    if (result != HVN_ERROR_NONE) {
      std::fprintf(stderr, "%s %d refused: %s\n", hvn_audio_control_to_string(c.control),
                   c.value, hvn_error_code_to_string(result));
      return false;
    }
  }
  return true;
}

// An output call's code: audio, or a period in which nobody spoke.
bool check_output(hvn_error_code result, bool& silent) {
  // HVN_ERROR_NO_INPUT_AUDIO counts as success and sets silent; any other code goes through check.
  silent = result == HVN_ERROR_NO_INPUT_AUDIO;
  return silent || check(result, "hvn_output_audio_short");
}

// Feeds every talker's file through the room until the longest one ends,
// and keeps the listener's mix.
bool run(hvn_handle h, std::vector<talker>& talkers, std::vector<int16_t>& mix,
         long& periods, long& silent_periods) {
  // The run lasts as many periods as the longest file needs, rounding each talker up. 288000 mono
  // frames at 480 per call make 600 periods.
  periods = 0;
  for (const talker& t : talkers) {
    const long frames = static_cast<long>(t.audio.samples.size()) / t.audio.channels;
    periods = std::max(periods, (frames + t.frames_per_call - 1) / t.frames_per_call);
  }
  std::vector<int16_t> block, out(2 * kFrames);
  mix.reserve(static_cast<size_t>(periods) * 2 * kFrames);
  silent_periods = 0;
  for (long period = 0; period < periods; ++period) {
    for (talker& t : talkers) {
      const size_t frames = static_cast<size_t>(t.frames_per_call);
      const size_t channels = static_cast<size_t>(t.audio.channels);
      // Zero-filled first, so a short last block is padded and a finished talker sends silence.
      block.assign(frames * channels, 0);
      const size_t total = t.audio.samples.size() / channels;
      if (t.next_frame < total) {
        const size_t take = std::min(frames, total - t.next_frame);
        std::copy_n(t.audio.samples.begin() + static_cast<long>(t.next_frame * channels),
                    take * channels, block.begin());
        t.next_frame += take;
      }
      // The peak covers the block as sent, padding included.
      for (int16_t s : block) t.peak = std::max(t.peak, std::abs(static_cast<int>(s)));
      if (!check(hvn_input_audio_short(h, kRoom, t.id, block.data(), t.frames_per_call),
                 "hvn_input_audio_short"))
        return false;
      ++t.periods;
    }
    // Talkers hear each other too; their mixes are pulled and dropped here.
    bool silent = false;
    // Every talker's output call overwrites silent, but the listener's call comes last, so only
    // the listener's result is counted.
    for (const talker& t : talkers)
      if (!check_output(hvn_output_audio_short(h, kRoom, t.id, out.data()), silent)) return false;
    if (!check_output(hvn_output_audio_short(h, kRoom, kListener, out.data()), silent))
      return false;
    if (silent) ++silent_periods;
    // Each period appends 2 × 480 interleaved stereo samples, whatever the output code was.
    mix.insert(mix.end(), out.begin(), out.end());
  }
  return true;
}

// Prints where everyone was heard and how loud, and writes the mix.
bool report(hvn_handle h, const std::vector<talker>& talkers, const options& o, int layout,
            const std::vector<int16_t>& mix, long periods, long silent_periods) {
  // The std::string temporaries behind the two c_str() arguments live until printf returns, so the
  // pointers stay valid during the call.
  std::printf("room %d, layout %d, %ld periods of %d frames at %d Hz, listener: %s%s, %s\n", kRoom,
              layout, periods, kFrames, kRate,
              o.mixing_3d ? "3D at spatial quality " : "stereo sum",
              o.mixing_3d ? (std::to_string(o.quality) + (o.reverb ? " with reverb" : "")).c_str()
                          : "",
              o.speakers ? ("loudspeakers at +-" + std::to_string(o.half_span) + " degrees").c_str()
                         : "headphones");
  for (const talker& t : talkers) {
    hvn_seat seat{};
    if (!check(hvn_get_participant_seat(h, kRoom, t.id, &seat), "hvn_get_participant_seat"))
      return false;
    int azimuth = 0, elevation = 0, distance = 0;
    // Gives the talker's direction and distance as the listener hears it.
    if (!check(hvn_get_participant_spherical(h, kRoom, kListener, t.id, &azimuth, &elevation,
                                             &distance),
               "hvn_get_participant_spherical"))
      return false;
    std::printf("participant %3d  %-22s %-13s %5d Hz %d ch  seat %2d at (%d, %d, %d)  heard at "
                "azimuth %4d elevation %3d distance %4d  %ld blocks  peak %.1f dBFS\n",
                t.id, t.name.c_str(), type_name(HVN_PARTICIPANT_REGULAR), t.audio.rate,
                t.audio.channels, seat.id, seat.position.x, seat.position.y, seat.position.z,
                azimuth, elevation, distance, t.periods,
                t.peak > 0 ? 20.0 * std::log10(t.peak / 32768.0) : -INFINITY);
  }
  double sum = 0.0;
  int peak = 0;
  for (int16_t s : mix) {
    sum += static_cast<double>(s) * s;
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  // RMS taken over both channels' interleaved samples together.
  const double rms = mix.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(mix.size()));
  std::printf("participant %3d  %-22s %-13s %5d Hz stereo mix  %ld silent periods  peak %.1f dBFS  "
              "rms %.1f dBFS  -> %s\n",
              kListener, "listener", type_name(HVN_PARTICIPANT_LISTENER_ONLY), kRate,
              silent_periods, peak > 0 ? 20.0 * std::log10(peak / 32768.0) : -INFINITY,
              rms > 0 ? 20.0 * std::log10(rms / 32768.0) : -INFINITY, o.out.c_str());
  // The mix is written only after both report lines have printed.
  if (!write_wav(o.out, kRate, 2, mix)) {
    std::fprintf(stderr, "cannot write %s\n", o.out.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  // Argument errors exit with 2, before any talker is built or the library is started.
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s [--layouts FILE] [--out FILE] [--seconds N]\n"
                 "          [--3d | --no-3d] [--reverb | --no-reverb] [--quality 1..5]\n"
                 "          [--headphones | --speakers [--half-span 0..89]]\n"
                 "          [--place X,Y,Z ...] [TALKER.wav ...]\n",
                 argv[0]);
    return 2;
  }
  // Talkers are built before the library starts, so a bad WAV file exits without a handle to
  // release.
  std::vector<talker> talkers = make_talkers(o);

  const hvn_library_configuration configuration{kRate, kFrames, 2, true, o.quality};
  hvn_error_code result = HVN_ERROR_NONE;
  hvn_handle h = hvn_initialize_library(o.layouts, nullptr, &result, configuration);
  if (h == nullptr) {
    std::fprintf(stderr, "hvn_initialize_library: %s\n", hvn_error_code_to_string(result));
    return 1;
  }
  int layout = 0;
  std::vector<int16_t> mix;
  long periods = 0, silent_periods = 0;
  // Short-circuits: each stage runs only if the one before it succeeded.
  const bool ok = join(h, talkers, o, layout) && run(h, talkers, mix, periods, silent_periods) &&
                  report(h, talkers, o, layout, mix, periods, silent_periods);
  // Destroyed whether or not the stages succeeded; a failed destroy also makes the exit status 1.
  const bool closed = check(hvn_destroy_library(h), "hvn_destroy_library");
  return ok && closed ? 0 : 1;
}
