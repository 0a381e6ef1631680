// Sections: the desktop's dialog; our own path box (drawing, editing, its loop); the choice.
#include "platform/sdl/save_dialog.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/debug_trace.h"
#include "platform/sdl/japanese_font.h"
#include "platform/sdl/message_box.h"
#include "platform/sdl/message_box_internal.h"
#include "platform/sdl/message_box_texts.h"
#include "platform/sdl/save_dialog_texts.h"
#include "platform/sdl/window_internal.h"
#include "platform/text_encoding.h"
#include "platform/user_files.h"

// The spawned child gets this process's environment, including the display settings it needs.
extern char** environ;

namespace platform {
namespace {

using namespace ui_internal;

// ---- The desktop's dialog -----------------------------------------------------------------------

// Runs zenity and reads the chosen path from its output. Unavailable when zenity is not
// installed or does not run.
SaveDialogResult AskZenity(const SaveDialogRequest& request, std::string* chosen) {
  // O_CLOEXEC keeps both pipe ends out of the child, except that dup2 gives the child a copy of
  // the write end as its standard output.
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return SaveDialogResult::Unavailable;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  std::string title = "--title=" + ShiftJisToUtf8(request.title);
  std::string file = "--filename=" + request.suggestedPath;
  std::string filter =
      std::string("--file-filter=") + request.filterName + " | " + request.filterPattern;
  std::vector<char*> arguments = {const_cast<char*>("zenity"),
                                  const_cast<char*>("--file-selection"),
                                  const_cast<char*>("--save"),
                                  const_cast<char*>("--confirm-overwrite"),
                                  title.data(),
                                  file.data(),
                                  filter.data(),
                                  nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "zenity", &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read sees end of file once zenity exits; otherwise the
  // read loop below would never end.
  close(output[1]);
  if (spawned != 0) {
    close(output[0]);
    return SaveDialogResult::Unavailable;
  }
  std::string text;
  char chunk[1024];
  // Reads everything before waiting for the child, so zenity cannot block on a full pipe while
  // this process waits for it; a read cut by a signal is retried.
  for (;;) {
    const ssize_t count = read(output[0], chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(chunk, static_cast<std::size_t>(count));
  }
  close(output[0]);
  int status = 0;
  // waitpid interrupted by a signal is retried until the child is reaped.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return SaveDialogResult::Unavailable;
  // zenity exits with 1 when the user cancels; any other failure falls back to our own box.
  if (WEXITSTATUS(status) == 1) return SaveDialogResult::Cancelled;
  if (WEXITSTATUS(status) != 0) return SaveDialogResult::Unavailable;  // 127: not installed
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return SaveDialogResult::Cancelled;
  *chosen = text;
  return SaveDialogResult::Chosen;
}

// ---- Our own path box ---------------------------------------------------------------------------

constexpr int kPathBoxWidth = 560;
constexpr int kFieldHeight = 30;
constexpr int kFieldPadding = 6;

// State of the fallback box, shared by the drawing and the event loop; text and cursor change only
// through the key and text events.
struct PathBox {
  SDL_Window* window = nullptr;
  TTF_Font* font = nullptr;
  TTF_Font* captionFont = nullptr;
  std::string caption;     // UTF-8
  std::string text;        // UTF-8
  std::size_t cursor = 0;  // byte offset, on a character boundary
  int focused = 0;         // 0 field, 1 OK, 2 Cancel
  SDL_Rect field{};
  SDL_Rect buttons[2]{};
  std::string labels[2];
};

void FillRect(SDL_Surface* surface, const SDL_Rect& rect, Uint8 red, Uint8 green, Uint8 blue) {
  SDL_FillRect(surface, &rect, SDL_MapRGB(surface->format, red, green, blue));
}

// Draws the frame inside rect as four strips, so a thicker frame grows inward.
void FrameRect(SDL_Surface* surface, const SDL_Rect& rect, int thickness, Uint8 red, Uint8 green,
               Uint8 blue) {
  FillRect(surface, {rect.x, rect.y, rect.w, thickness}, red, green, blue);
  FillRect(surface, {rect.x, rect.y + rect.h - thickness, rect.w, thickness}, red, green, blue);
  FillRect(surface, {rect.x, rect.y, thickness, rect.h}, red, green, blue);
  FillRect(surface, {rect.x + rect.w - thickness, rect.y, thickness, rect.h}, red, green, blue);
}

// Pixel width of text, 0 for empty text or when measuring fails.
int TextWidthOf(TTF_Font* font, const std::string& text) {
  int width = 0, height = 0;
  if (text.empty() || TTF_SizeUTF8(font, text.c_str(), &width, &height) != 0) return 0;
  return width;
}

void DrawTextAt(SDL_Surface* surface, TTF_Font* font, const std::string& text, int x, int y,
                const SDL_Rect* clip) {
  if (text.empty()) return;
  SDL_Surface* rendered =
      TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{0x10, 0x10, 0x10, 0xFF});
  if (!rendered) return;
  // The clip is applied only for this blit and then removed, so later drawing on the surface is
  // not clipped.
  SDL_SetClipRect(surface, clip);
  SDL_Rect target{x, y, rendered->w, rendered->h};
  SDL_BlitSurface(rendered, nullptr, surface, &target);
  SDL_SetClipRect(surface, nullptr);
  SDL_FreeSurface(rendered);
}

// Redraws the whole box onto the window surface from the current state; called after every event.
void DrawPathBox(const PathBox& box) {
  SDL_Surface* surface = SDL_GetWindowSurface(box.window);
  if (!surface) return;
  FillRect(surface, {0, 0, surface->w, surface->h}, 0xF0, 0xF0, 0xF0);
  FillRect(surface, {0, 0, surface->w, kBoxCaptionHeight}, 0x2F, 0x5D, 0x8F);
  FrameRect(surface, {0, 0, surface->w, surface->h}, 1, 0x40, 0x40, 0x40);
  if (!box.caption.empty()) {
    SDL_Surface* caption = TTF_RenderUTF8_Blended(box.captionFont, box.caption.c_str(),
                                                  SDL_Color{0xFF, 0xFF, 0xFF, 0xFF});
    if (caption) {
      SDL_Rect target{10, (kBoxCaptionHeight - caption->h) / 2, caption->w, caption->h};
      SDL_BlitSurface(caption, nullptr, surface, &target);
      SDL_FreeSurface(caption);
    }
  }
  FillRect(surface, box.field, 0xFF, 0xFF, 0xFF);
  FrameRect(surface, box.field, box.focused == 0 ? 2 : 1, 0x00, 0x78, 0xD7);
  // The text scrolls so that the cursor stays inside the field.
  const SDL_Rect inner{box.field.x + kFieldPadding, box.field.y, box.field.w - 2 * kFieldPadding,
                       box.field.h};
  const int cursorX = TextWidthOf(box.font, box.text.substr(0, box.cursor));
  // Scrolls the text left just enough to keep the cursor 2 pixels inside the field. The inner
  // width is 560 - 36 - 12 = 512, so a cursor 600 pixels into the text gives a shift of 90 and is
  // drawn at inner.x + 510.
  const int shift = std::max(0, cursorX - inner.w + 2);
  const int textY = box.field.y + (box.field.h - TTF_FontHeight(box.font)) / 2;
  DrawTextAt(surface, box.font, box.text, inner.x - shift, textY, &inner);
  // The Japanese fonts put "_" below their own descent, where the renderer cuts it off; paths
  // often have one, so it is drawn here.
  int underscoreWidth = 0;
  TTF_GlyphMetrics(box.font, '_', nullptr, nullptr, nullptr, nullptr, &underscoreWidth);
  SDL_SetClipRect(surface, &inner);
  // Each underscore is placed by the width of the text before it and drawn as a 1 pixel line at
  // the baseline, inset by one pixel at each end, clipped like the text.
  for (std::size_t at = box.text.find('_'); at != std::string::npos;
       at = box.text.find('_', at + 1)) {
    const int x = inner.x - shift + TextWidthOf(box.font, box.text.substr(0, at));
    FillRect(surface, {x + 1, textY + TTF_FontAscent(box.font), underscoreWidth - 2, 1}, 0x10, 0x10,
             0x10);
  }
  SDL_SetClipRect(surface, nullptr);
  // The cursor bar is shown only while the field has the focus.
  if (box.focused == 0) {
    FillRect(surface, {inner.x - shift + cursorX, textY, 1, TTF_FontHeight(box.font)}, 0, 0, 0);
  }
  for (int i = 0; i < 2; ++i) {
    const SDL_Rect& button = box.buttons[i];
    FillRect(surface, button, 0xE1, 0xE1, 0xE1);
    // The focused button gets a thicker blue frame; box.focused counts buttons from 1.
    if (box.focused == i + 1) {
      FrameRect(surface, button, 2, 0x00, 0x78, 0xD7);
    } else {
      FrameRect(surface, button, 1, 0xAD, 0xAD, 0xAD);
    }
    const int labelWidth = TextWidthOf(box.font, box.labels[i]);
    DrawTextAt(surface, box.font, box.labels[i], button.x + (button.w - labelWidth) / 2,
               button.y + (button.h - TTF_FontHeight(box.font)) / 2, nullptr);
  }
  SDL_UpdateWindowSurface(box.window);
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the previous character. For
// "aé" (61 C3 A9) at 3, it goes to 2 (A9, a continuation) and then 1 (C3), and returns 1.
std::size_t PreviousBoundary(const std::string& text, std::size_t at) {
  if (at == 0) return 0;
  --at;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Steps forward past the current character's continuation bytes; at or past the end it returns the
// size.
std::size_t NextBoundary(const std::string& text, std::size_t at) {
  if (at >= text.size()) return text.size();
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

bool Inside(const SDL_Rect& rect, int x, int y) {
  return x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h;
}

// Returns 1 for OK, 0 for Cancel, -1 when the box cannot be shown.
int RunPathBox(const SaveDialogRequest& request, std::string* path) {
  if (!EnsureVideo()) return -1;
  PathBox box;
  box.font = JapaneseFont(kBoxTextPixels);
  box.captionFont = JapaneseFont(kBoxCaptionPixels);
  if (!box.font || !box.captionFont) return -1;
  box.caption = ShiftJisToUtf8(request.title);
  box.text = request.suggestedPath;
  box.cursor = box.text.size();
  box.labels[0] = ShiftJisToUtf8(esl::texts::kButtonOk);
  box.labels[1] = ShiftJisToUtf8(esl::texts::kButtonCancel);
  // Caption, field, buttons and three margins: 28 + 18 + 30 + 18 + 30 + 18 = 142 pixels.
  const int height =
      kBoxCaptionHeight + kBoxMargin + kFieldHeight + kBoxMargin + kBoxButtonHeight + kBoxMargin;
  box.field = {kBoxMargin, kBoxCaptionHeight + kBoxMargin, kPathBoxWidth - 2 * kBoxMargin,
               kFieldHeight};
  for (int i = 0; i < 2; ++i) {
    // Two buttons share the message box's layout: with a row of 2 × 100 + 12 = 212 pixels they
    // start at x 174 and 286, and both at y 142 - 18 - 30 = 94, below the field that spans y 46 to
    // 76.
    const RECT rect = BoxButtonRect(kPathBoxWidth, height, i, 2);
    box.buttons[i] = {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
  }
  box.window = SDL_CreateWindow(box.caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                kPathBoxWidth, height, SDL_WINDOW_BORDERLESS);
  if (!box.window) {
    DebugTrace("save box cannot be created\n");
    return -1;
  }
  SDL_RaiseWindow(box.window);
  SDL_StartTextInput();
  // -2 means still open; every path that ends the loop sets 1 or 0.
  int result = -2;
  bool dragging = false;
  int dragX = 0, dragY = 0;
  DrawPathBox(box);
  while (result == -2) {
    SDL_Event event;
    // A failed wait cancels, so the loop cannot spin.
    if (!SDL_WaitEvent(&event)) {
      result = 0;
      break;
    }
    switch (event.type) {
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) result = 0;
        // Asks for the keyboard focus once the window appears, so typing reaches the field without
        // a click.
        if (event.window.event == SDL_WINDOWEVENT_SHOWN) SDL_SetWindowInputFocus(box.window);
        break;
      case SDL_QUIT:
        result = 0;
        break;
      case SDL_TEXTINPUT:
        // Typed text goes into the field only while it has the focus, at the cursor, which then
        // moves past it.
        if (box.focused == 0) {
          const std::size_t length = std::strlen(event.text.text);
          box.text.insert(box.cursor, event.text.text, length);
          box.cursor += length;
        }
        break;
      case SDL_KEYDOWN: {
        const SDL_Keycode key = event.key.keysym.sym;
        const bool control = event.key.keysym.mod & KMOD_CTRL;
        if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
          // Enter accepts from the field or OK and cancels only when Cancel has the focus.
          result = box.focused == 2 ? 0 : 1;
        } else if (key == SDLK_ESCAPE) {
          result = 0;
        } else if (key == SDLK_TAB) {
          // Tab moves the focus through field, OK and Cancel; adding 2 modulo 3 is Shift+Tab, one
          // step back.
          box.focused = (box.focused + ((event.key.keysym.mod & KMOD_SHIFT) ? 2 : 1)) % 3;
        } else if (box.focused != 0) {
          if (key == SDLK_SPACE) result = box.focused == 1 ? 1 : 0;
          if (key == SDLK_LEFT || key == SDLK_RIGHT) box.focused = box.focused == 1 ? 2 : 1;
        } else if (key == SDLK_BACKSPACE && box.cursor > 0) {
          const std::size_t start = PreviousBoundary(box.text, box.cursor);
          box.text.erase(start, box.cursor - start);
          box.cursor = start;
        } else if (key == SDLK_DELETE && box.cursor < box.text.size()) {
          box.text.erase(box.cursor, NextBoundary(box.text, box.cursor) - box.cursor);
        } else if (key == SDLK_LEFT) {
          box.cursor = PreviousBoundary(box.text, box.cursor);
        } else if (key == SDLK_RIGHT) {
          box.cursor = NextBoundary(box.text, box.cursor);
        } else if (key == SDLK_HOME || (control && key == SDLK_a)) {
          box.cursor = 0;
        } else if (key == SDLK_END || (control && key == SDLK_e)) {
          box.cursor = box.text.size();
        } else if (control && key == SDLK_u) {
          box.text.erase(0, box.cursor);
          box.cursor = 0;
        }
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
        if (event.button.button != SDL_BUTTON_LEFT) break;
        if (Inside(box.buttons[0], event.button.x, event.button.y)) {
          result = 1;
        } else if (Inside(box.buttons[1], event.button.x, event.button.y)) {
          result = 0;
        } else if (Inside(box.field, event.button.x, event.button.y)) {
          box.focused = 0;
        } else if (event.button.y < kBoxCaptionHeight) {
          dragging = true;
          dragX = event.button.x;
          dragY = event.button.y;
        }
        break;
      case SDL_MOUSEBUTTONUP:
        dragging = false;
        break;
      case SDL_MOUSEMOTION:
        if (dragging) {
          int x = 0, y = 0;
          SDL_GetWindowPosition(box.window, &x, &y);
          // Motion coordinates are relative to the window, so moving it by their distance from the
          // grab point keeps that point under the pointer.
          SDL_SetWindowPosition(box.window, x + event.motion.x - dragX, y + event.motion.y - dragY);
        }
        break;
      default:
        break;
    }
    // Redraws after every event, whether or not it changed anything.
    DrawPathBox(box);
  }
  SDL_StopTextInput();
  SDL_DestroyWindow(box.window);
  // The path is written only on OK; on Cancel the caller's string is untouched.
  if (result == 1) *path = box.text;
  return result;
}

// ---- The choice -----------------------------------------------------------------------------

std::string Folder(const std::string& path) {
  // "/a/b" gives "/a", "/a" gives "/", and a bare name gives ".".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a chosen name absolute and gives it the default extension when it has none. False for a
// name that ends in a folder.
bool Complete(const SaveDialogRequest& request, std::string* path) {
  // A relative name is put under the current folder; when getcwd fails it stays relative. Callers
  // pass a non-empty path, since the first byte is read unchecked.
  if ((*path)[0] != '/') {
    char* current = getcwd(nullptr, 0);
    if (current) {
      *path = std::string(current) + "/" + *path;
      std::free(current);
    }
  }
  const std::size_t slash = path->rfind('/');
  // A name ending in a slash names a folder, not a file.
  if (slash + 1 == path->size()) return false;
  // Only a dot after the last slash counts as an extension, so "/home/u/notes" with extension
  // "txt" becomes "/home/u/notes.txt" while "a.b/c" still gets one. An empty default extension
  // adds nothing. Running this again on its own result changes nothing.
  if (request.defaultExtension[0] && path->find('.', slash) == std::string::npos) {
    *path += std::string(".") + request.defaultExtension;
  }
  return true;
}

bool Exists(const std::string& path) {
  // Any existing entry, including a folder, counts, so it is offered for replacement.
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// Our box, asking before a file is replaced as the desktop's dialog does.
SaveDialogResult AskOwnBox(const SaveDialogRequest& request, std::string* chosen) {
  // A copy whose suggested path follows the last answer, so declining to replace reopens the box
  // on the same name.
  SaveDialogRequest current = request;
  for (;;) {
    std::string path;
    const int answer = RunPathBox(current, &path);
    if (answer < 0) return SaveDialogResult::Unavailable;
    // Cancel, an empty name and a name ending in a folder all count as cancelled.
    if (answer == 0 || path.empty() || !Complete(request, &path)) {
      return SaveDialogResult::Cancelled;
    }
    if (!Exists(path)) {
      *chosen = path;
      return SaveDialogResult::Chosen;
    }
    // The first "%s" in the question is replaced by the path converted to Shift-JIS, the encoding
    // MessageBox expects.
    const std::string question = esl::texts::kReplaceQuestion;
    const std::string name = Utf8ToShiftJis(path);
    std::string text =
        question.substr(0, question.find("%s")) + name + question.substr(question.find("%s") + 2);
    // MB_DEFBUTTON2 makes No the default, so Enter alone does not replace the file.
    if (MessageBox(nullptr, text.c_str(), request.title, MB_YESNO | MB_DEFBUTTON2) == IDYES) {
      *chosen = path;
      return SaveDialogResult::Chosen;
    }
    current.suggestedPath = path;
  }
}

}  // namespace

SaveDialogResult AskSaveFileName(const SaveDialogRequest& request, std::string* chosen) {
  std::string path;
  SaveDialogResult result = AskZenity(request, &path);
  // Our box opens only when zenity cannot run; cancelling zenity cancels the whole request.
  if (result == SaveDialogResult::Unavailable) result = AskOwnBox(request, &path);
  if (result != SaveDialogResult::Chosen) return result;
  // Both answers are completed, and a path whose folder does not exist counts as cancelled rather
  // than being returned.
  if (!Complete(request, &path) || !FolderExists(Folder(path))) return SaveDialogResult::Cancelled;
  *chosen = path;
  return SaveDialogResult::Chosen;
}

}  // namespace platform
