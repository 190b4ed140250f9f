/*
 * Runs the audio test as a GraphicsApp. The options set the title, the question and the unattended
 * mode. Init starts the kit's text and sound on the renderer's context, and Run then loops over
 * pending input, one drawn frame and the jack until m_done is set. The title and question are
 * static pointers that may point into the caller's texts array, so sound_main restores the
 * defaults once the application is gone. Unattended, the page shows the elapsed time in place of
 * the answers.
 */
#include "sound_app.h"

#include "board_root.h"
#include "patterns.h"
#include "question_page.h"

#include <unistd.h>

namespace {

constexpr const char* kDefaultName = "Audio Test";
constexpr const char* kDefaultTips = "Do you hear some sound?";
// Present when the board runs its tests without an operator.
constexpr const char* kAutoMarker = "/mnt/UDISK/.startup";

}  // namespace

const char* GraphicsApp::s_name = kDefaultName;
const char* GraphicsApp::s_tips = kDefaultTips;

void GraphicsApp::ParseOptions(int argc, char** argv, std::string texts[2]) {
  int option;
  // getopt keeps its scan position in optind, so a second parse in one process needs optind reset
  // first; options outside "st:x:" fall through every branch and are ignored.
  while ((option = getopt(argc, argv, "st:x:")) != -1) {
    if (option == 's') {
      m_unattended = true;
    } else if (option == 't') {
      texts[0] = optarg;
      // s_name now points into texts[0], which must outlive every later use of it.
      s_name = texts[0].c_str();
    } else if (option == 'x') {
      texts[1] = optarg;
      s_tips = texts[1].c_str();
    }
  }
  // An unattended run takes no answers from the input.
  m_input.m_answering = !m_unattended;
}

bool GraphicsApp::Init() {
  GraphicsAppParts parts;
  parts.blitter = &m_blitter;
  parts.printer = &m_printer;
  parts.audio = &m_audio;
  return graphics_app_start(*this, parts);
}

void GraphicsApp::RenderText() {
  std::string title;
  if (s_name != nullptr) {
    title = s_name;
    // The marker is checked at every frame, so creating it while the program runs changes the
    // title on the next draw.
    if (access(board_path(kAutoMarker).c_str(), F_OK) == 0) title += " (Auto)";
  }
  page_title(m_printer, kPageWhite, s_name != nullptr ? title.c_str() : nullptr);
  if (m_unattended) {
    const unsigned ms = SDL_GetTicks() - m_startTicks;
    // Unsigned subtraction stays correct across a tick counter wrap. Example: 3,723,000 ms gives
    // hours 1 and seconds 123, shown as [0001:02:03].
    const unsigned seconds = ms / 1000 % 3600;
    m_printer.Print("[%04u:%02u:%02u]\n", ms / 3600000, seconds / 60, seconds % 60);
  }
  // m_current is written on the audio thread, hence the atomic load.
  page_channel(m_printer, m_audio.m_current.load());
  if (s_tips != nullptr) m_printer.Print("%s", s_tips);
  if (!m_unattended) {
    page_answers(m_printer, "\n\nSelect an option and push A button to confirm:\n", m_selection, kPageWhite,
                 kSelectedLime, kPageWhite);
  }
}

void GraphicsApp::DrawFrame() {
  clear_grey();
  RenderText();
  m_blitter.Flush();
  SDL_GL_SwapWindow(m_window);
}

void GraphicsApp::Run() {
  while (!m_done) {
    m_input.HandlePending();
    DrawFrame();
    CheckAndSetOutput();
  }
}

int sound_main(int argc, char** argv) {
  std::string texts[2];
  int status = 0;
  {
    GraphicsApp app;
    app.ParseOptions(argc, argv, texts);
    if (app.Init()) {
      app.m_input.Arm(SDL_GetTicks());
      // A button released from the launcher's menu is no answer here.
      SDL_FlushEvent(SDL_JOYBUTTONUP);
      app.Run();
    } else {
      // A failed start-up still reports a failed result before the exit status 1.
      app.ReportResult(false);
      status = 1;
    }
  }
  // The copies go with the application; nothing may point at them after.
  GraphicsApp::s_name = kDefaultName;
  GraphicsApp::s_tips = kDefaultTips;
  return status;
}
