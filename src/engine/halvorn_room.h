#pragma once

#include "engine/halvorn_common_object.h"
#include "engine/halvorn_room_layout.h"
#include "engine/halvorn_rwlock.h"

// One conference: its id and the layout in force. The manager creates and
// destroys rooms under its exclusive room-map lock.
class halvorn_room {
 public:
  halvorn_room(halvorn_common_object* common, int room_id, halvorn_room_layout* layout);
  ~halvorn_room();
  halvorn_room(const halvorn_room&) = delete;
  halvorn_room& operator=(const halvorn_room&) = delete;

  int get_room_id() const { return room_id; }

  // The id of the layout in force.
  int get_room_layout();

  // Adopts another of the manager's layouts. Nothing changes when it has the
  // id of the layout in force. Participants hold no seats yet, so there is
  // nobody to reseat.
  void set_room_layout(halvorn_room_layout* new_layout);

  // Rooms hold no participants yet.
  int get_participant_count() const { return 0; }

 private:
  const int room_id;
  halvorn_rwlock layout_lock;  // guards layout
  halvorn_common_object* common;
  halvorn_room_layout* layout;  // one of the manager's layouts, not owned
};
