#pragma once

namespace halvorn {

// The gain at which a listener hears a source, from their whisper and
// sidebar rooms (0 is the main room): 1, 0.25 or 0.
inline float audibility_gain(int source_whisper, int source_sidebar, int listener_whisper,
                             int listener_sidebar) {
  // A whispering source is judged by the whisper number alone.
  if (source_whisper != 0) return listener_whisper == source_whisper ? 1.0f : 0.0f;
  // A sidebar is heard only inside itself.
  if (source_sidebar != 0) return listener_sidebar == source_sidebar ? 1.0f : 0.0f;
  // The main room: not into a sidebar, at a quarter into a whisper room.
  if (listener_sidebar != 0) return 0.0f;
  return listener_whisper != 0 ? 0.25f : 1.0f;
}

}  // namespace halvorn
