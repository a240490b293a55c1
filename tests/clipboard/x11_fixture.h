/*
 * Sets up each X11 clipboard test with its own temporary directory, application handle and two
 * windows, and offers polling helpers to watch what arrives. SetUp gives the target window the
 * focus but does not start input simulation, so a test that sends keys calls use_x11_simulator
 * first. Data is placed in a selection through the second window, and the outcome is then read
 * either from a selection or from the target's text.
 */
#pragma once
// A target window that has the focus, another window that stands for the application whose
// data is on the clipboard, and an application handle with the X input simulator.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "clipboard/core/input_simulator.h"
#include "platform/x11/selection_reader.h"
#include "shell/headless_app.h"
#include "tests/support/failure.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/x11_text_window.h"

namespace orvak::test {

class X11PasteFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need the X server that scripts/test starts";
    app_ = std::make_unique<shell::HeadlessApp>(dir_.path());
    target_ = std::make_unique<X11TextWindow>(target_options());
    target_->activate();
    other_ = std::make_unique<X11TextWindow>();
  }
  // SetUp calls this, not the constructor, so an override in a derived fixture takes effect.
  virtual X11TextWindow::Options target_options() { return {}; }

  // A failed ASSERT here returns from this helper only; the calling test goes on unless it checks
  // HasFatalFailure.
  void use_x11_simulator() { ASSERT_EQ(failure_of(clipboard::core::initialize_input_simulator(*app_)), std::nullopt); }

  // Another application copies text (and optionally more targets) to `selection`.
  void other_copies(const std::string& text, const std::string& selection = "CLIPBOARD",
                    std::vector<X11TextWindow::Entry> extra = {}) {
    // The UTF-8 text is always the first entry; extra targets follow in the order given.
    std::vector<X11TextWindow::Entry> entries{{"UTF8_STRING", "UTF8_STRING", text}};
    for (auto& e : extra) entries.push_back(std::move(e));
    other_->own_selection(selection, std::move(entries));
  }

  static std::string selection_text(const std::string& selection = "CLIPBOARD") {
    return platform::x11::read_selection_text(selection).value_or("<none>");
  }
  static bool wait_selection_text(const std::string& expected, const std::string& selection = "CLIPBOARD") {
    return wait_until([&] { return selection_text(selection) == expected; });
  }
  bool wait_target_text(const std::string& expected) {
    return wait_until([&] { return target_->text() == expected; });
  }

  std::string write_script(const std::string& name, const std::string& body) {
    auto path = dir_ / name;
    // The unnamed stream is closed at the end of this statement, so the script is complete before
    // it is made executable.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path.string();
  }

  // Declared first and so destroyed last: the directory outlives the application and the windows.
  TempDir dir_;
  std::unique_ptr<shell::HeadlessApp> app_;
  std::unique_ptr<X11TextWindow> target_;
  std::unique_ptr<X11TextWindow> other_;
};

}  // namespace orvak::test
