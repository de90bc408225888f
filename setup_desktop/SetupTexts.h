/*
 * Holds the wording of the installer as constants, together with the file name and pattern it
 * looks for. Some strings depend on each other or on code that fills them in, so they have to be
 * changed together.
 */
#pragma once

// What the desktop installer shows: captions, texts and buttons of its three dialogs and of its
// boxes, in one place.

namespace ambrel::setup {

inline constexpr char SETUP_CAPTION[] = "Setup - Ambrel for Linux";

inline constexpr char WELCOME_INTRO[] = "Ambrel for Linux is about to be installed on this computer.";
inline constexpr char WELCOME_ADVICE[]
    = "If you want to install it click the 'Install' button, otherwise click the 'Cancel' button.";
// WELCOME_ADVICE quotes this label, so a new label needs a new sentence there.
inline constexpr char INSTALL_BUTTON[] = "Install";

inline constexpr char LICENCE_CAPTION[] = "License Agreement";
// Appears in the licence box in place of the text when the file cannot be opened.
inline constexpr char LICENCE_MISSING[] = "License file not found!";
inline constexpr char LICENCE_NOTE[] = "The above text represents the license agreement between you and the "
                                       "developer of the software you are about to install.";
inline constexpr char LICENCE_ADVICE[]
    = "If you agree to the terms of the agreement you should click the 'OK' "
      "button to continue the installation, otherwise you must click the "
      "'Cancel' button.";

inline constexpr char READY_CAPTION[] = "Ready to start download";
inline constexpr char READY_TEXT[]
    = "The system's package installer is about to be launched in order to install the application and "
      "associated files on this computer.\n\nClick 'Download' when ready or 'Cancel' to abort the install.";
// READY_TEXT names this button too.
inline constexpr char DOWNLOAD_BUTTON[] = "Download";

inline constexpr char ABORTED[] = "Setup aborted";
inline constexpr char INSTALLED[] = "Ambrel has been installed.";
// Each takes the detail as %1.
inline constexpr char NO_PACKAGE[] = "Setup failed!\nCould not find the package to install: %1";
// The detail is the program name followed by the system's error in brackets.
inline constexpr char NO_INSTALLER[] = "Setup failed!\nCould not start the package installer: %1";
inline constexpr char INSTALLER_FAILED[] = "Setup failed!\nThe package installer ended with status %1.";

// The files beside the installer.
inline constexpr char LICENCE_FILE[] = "license.txt";
// Serves both as the file filter in find_package() and as part of the NO_PACKAGE message. The
// version prefix built in find_package() has to fit it.
inline constexpr char PACKAGE_PATTERN[] = "ambrel_*.deb";

} // namespace ambrel::setup
