#include "engine/halvorn_room.h"

#include <mutex>
#include <shared_mutex>

halvorn_room::halvorn_room(halvorn_common_object* common_object, int id,
                           halvorn_room_layout* room_layout)
    : room_id(id), common(common_object), layout(room_layout) {}

halvorn_room::~halvorn_room() = default;

int halvorn_room::get_room_layout() {
  std::shared_lock<halvorn_rwlock> lock(layout_lock);
  return layout->id;
}

void halvorn_room::set_room_layout(halvorn_room_layout* new_layout) {
  std::unique_lock<halvorn_rwlock> lock(layout_lock);
  if (new_layout->id == layout->id) return;
  layout = new_layout;
}
