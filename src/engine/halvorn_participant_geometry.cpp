/*
 * Turns two participants' seats into where the listener hears the source, and their whisper and
 * sidebar room states into the gain at which the listener hears it. The flags are read and handed
 * to hvn_spherical_between or hvn_audibility_gain, and the results come back through the
 * out-pointers or as the return value.
 */
#include "engine/halvorn_participant_geometry.h"

#include "engine/halvorn_geometry.h"
#include "engine/halvorn_participant.h"

void cartesian_to_spherical(halvorn_participant* source, halvorn_participant* listener,
                            int* azimuth, int* elevation, int* distance) {
  const hvn_seat s = source->get_flags().get_seat();
  const hvn_seat l = listener->get_flags().get_seat();
  const halvorn_spherical result = hvn_spherical_between(s, l);
  *azimuth = result.azimuth;
  *elevation = result.elevation;
  *distance = result.distance;
}

float valid_to_add_source(halvorn_participant* source, halvorn_participant* listener) {
  // A source-only listener is refused before any flags are read, so it gets gain 0 whatever rooms
  // either side is in.
  if (listener->is_source_only()) return 0.0f;
  halvorn_flags& s = source->get_flags();
  halvorn_flags& l = listener->get_flags();
  const int source_whisper = s.get_state(HVN_CONTROL_WHISPER_ROOM);
  const int source_sidebar = s.get_state(HVN_CONTROL_SIDEBAR_ROOM);
  const int listener_whisper = l.get_state(HVN_CONTROL_WHISPER_ROOM);
  const int listener_sidebar = l.get_state(HVN_CONTROL_SIDEBAR_ROOM);
  return hvn_audibility_gain(source_whisper, source_sidebar, listener_whisper, listener_sidebar);
}
