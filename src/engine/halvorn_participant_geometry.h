#pragma once

class halvorn_participant;

// Where the listener hears the source, from both seats and the listener's
// heading: whole degrees and room units.
void cartesian_to_spherical(halvorn_participant* source, halvorn_participant* listener,
                            int* azimuth, int* elevation, int* distance);

// The gain at which the source's blocks are queued for the listener: 0,
// 0.25 or 1 by their whisper and sidebar rooms; 0 for a source-only listener.
float valid_to_add_source(halvorn_participant* source, halvorn_participant* listener);
