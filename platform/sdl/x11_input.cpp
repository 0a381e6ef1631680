#include "platform/sdl/x11_input.h"

#include <SDL_syswm.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <atomic>

namespace platform::ui_internal {
namespace {

// How long a position read outside our windows is trusted when no event says the pointer moved.
// Devices report every motion (raw events), but a warp by another program that stays outside our
// windows reports none; this bounds how late such a warp is seen. Each check is a round trip to
// the server (about 30 us of processor time here, against 2 us for a frame without it).
constexpr Uint32 kOutsideRecheckMs = 50;

struct FollowedPointer {
  Display* display = nullptr;  // SDL's connection; null until following starts
  bool known = false;          // x, y came from an event or the server
  bool inside = false;         // between an enter and a leave of one of our windows
  bool mayHaveMoved = true;    // a device moved since x, y were known
  unsigned int buttons = 0;    // Button1Mask ... Button5Mask held since a press in our windows
  int x = 0, y = 0;            // root coordinates
  Uint32 knownTicks = 0;       // when x, y were known
};

FollowedPointer followed;
// Set by the filter for every event that goes on to SDL's queue: it sees each one on its way in.
std::atomic<bool> queueMayHoldEvents{true};

constexpr unsigned int kAllButtons = Button1Mask | Button2Mask | Button3Mask | Button4Mask |
                                     Button5Mask;

unsigned int ButtonMask(unsigned int button) {
  return button >= 1 && button <= 5 ? Button1Mask << (button - 1) : 0;
}

void Place(int rootX, int rootY, bool sameScreen) {
  followed.x = rootX;
  followed.y = rootY;
  followed.known = sameScreen;
  followed.mayHaveMoved = false;
  followed.knownTicks = SDL_GetTicks();
}

// Sees every X event SDL reads (as SDL_SYSWMEVENT) and keeps those out of SDL's queue. Without a
// grab, motion comes as XInput 2 events, with one; crossings and buttons as core events. Motion
// over the root window (a warp included) reaches it unless a window below the pointer takes it;
// raw motion, which SDL asks for on the root window, tells of every device motion anywhere.
int FollowEvents(void* /*userdata*/, SDL_Event* event) {
  if (event->type != SDL_SYSWMEVENT) {
    queueMayHoldEvents.store(true, std::memory_order_relaxed);
    return 1;
  }
  const SDL_SysWMmsg* message = event->syswm.msg;
  if (!message || message->subsystem != SDL_SYSWM_X11) return 0;
  const XEvent& x = message->msg.x11.event;
  switch (x.type) {
    case MotionNotify:
      Place(x.xmotion.x_root, x.xmotion.y_root, x.xmotion.same_screen);
      break;
    case GenericEvent:
      // SDL asks for pointer motion through XInput 2; its data lives only during this call.
      if (x.xcookie.evtype == XI_Motion && x.xcookie.data) {
        const auto* motion = static_cast<const XIDeviceEvent*>(x.xcookie.data);
        Place(static_cast<int>(motion->root_x), static_cast<int>(motion->root_y), true);
      } else if (x.xcookie.evtype == XI_RawMotion) {
        followed.mayHaveMoved = true;
      }
      break;
    case ButtonPress:
    case ButtonRelease: {
      Place(x.xbutton.x_root, x.xbutton.y_root, x.xbutton.same_screen);
      // state holds the buttons as they were just before this event.
      const unsigned int held = x.xbutton.state & kAllButtons;
      const unsigned int mask = ButtonMask(x.xbutton.button);
      followed.buttons = x.type == ButtonPress ? held | mask : held & ~mask;
      break;
    }
    case EnterNotify:
      Place(x.xcrossing.x_root, x.xcrossing.y_root, x.xcrossing.same_screen);
      followed.inside = true;
      break;
    case LeaveNotify:
      Place(x.xcrossing.x_root, x.xcrossing.y_root, x.xcrossing.same_screen);
      // Into a child window is still inside ours.
      followed.inside = x.xcrossing.detail == NotifyInferior;
      break;
    default:
      break;
  }
  return 0;
}

// SDL's global mouse state goes stale after a warp (it follows motion events); the server's
// answer does not.
bool QueryServer(int* x, int* y) {
  Display* display = followed.display;
  ::Window root = 0;
  ::Window child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX,
                     &windowY, &mask)) {
    return false;
  }
  *x = rootX;
  *y = rootY;
  return true;
}

// Adds pointer motion over the root window to what this connection hears of the master devices
// there, keeping what SDL asked for (its raw events). Without it the pointer outside our windows
// is still followed, only more often asked of the server.
void ListenToRootMotion(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return;
  const ::Window root = DefaultRootWindow(display);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  int count = 0;
  if (XIEventMask* selected = XIGetSelectedEvents(display, root, &count)) {
    for (int i = 0; i < count; ++i) {
      if (selected[i].deviceid != XIAllMasterDevices) continue;
      for (int at = 0; at < selected[i].mask_len && at < static_cast<int>(sizeof bits); ++at) {
        bits[at] = selected[i].mask[at];
      }
    }
    XFree(selected);
  }
  XISetMask(bits, XI_Motion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display, root, &mask, 1);
}

}  // namespace

bool StartX11Input(SDL_Window* window) {
  if (followed.display) return true;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
    return false;
  }
  followed.display = info.info.x11.display;
  SDL_SetEventFilter(FollowEvents, nullptr);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  ListenToRootMotion(followed.display);
  return true;
}

// Xlib's own check reads the connection twice; a poll asks once. Events that come in with a
// reply are moved to Xlib's queue by the call that waited for it, so the two together miss none.
bool X11InputWaiting() {
  if (!followed.display || XEventsQueued(followed.display, QueuedAlready) > 0) return true;
  pollfd connection{ConnectionNumber(followed.display), POLLIN, 0};
  return poll(&connection, 1, 0) != 0;  // readable, or an error SDL's pump should see
}

bool SdlQueueMayHoldEvents() {
  return queueMayHoldEvents.exchange(false, std::memory_order_relaxed) || !followed.display;
}

void ForgetPointerInside() { followed.inside = false; }

bool PointerOnScreen(int* x, int* y) {
  if (!followed.display) return false;
  if (X11InputWaiting()) SDL_PumpEvents();  // the filter reads the pointer from what waits
  const bool exact =
      followed.inside || followed.buttons != 0 ||
      (!followed.mayHaveMoved && SDL_GetTicks() - followed.knownTicks < kOutsideRecheckMs);
  if (!followed.known || !exact) {
    if (!QueryServer(&followed.x, &followed.y)) return false;
    Place(followed.x, followed.y, true);
  }
  *x = followed.x;
  *y = followed.y;
  return true;
}

}  // namespace platform::ui_internal
