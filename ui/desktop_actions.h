// What the main window opens outside itself: the sound settings, a file in the file manager and
// the support page. Programs start through the process's launcher (platform/win32/launcher.h) as
// argument vectors, files and addresses through the shell (ShellExecuteW, beside the launcher;
// SHOpenFolderAndSelectItems: platform/win32/shell_desktop.h); none is waited for.
#pragma once

#include <string>

enum class SoundDevices { playback, recording };

// Makes the process's launcher one that logs why a program it started failed: one that could not
// be started, and one that ended with a failure (the default application's opener on a desktop
// with no application for the type), with the last line it wrote on its standard error. Nothing
// more is shown: `main` sets it up before the first window.
void log_failed_launches();

// The sound settings on the page of the playback or the recording devices: pavucontrol on its
// "Output Devices" or "Input Devices" tab when it is installed, else the sound panel of GNOME's
// settings, else nothing but a log line. Answers whether a program was started.
bool open_sound_settings(SoundDevices devices);

// The file selected in the file manager, through the desktop's file manager service
// (org.freedesktop.FileManager1 on the session bus) when there is one; else its folder opened
// with the default application. Nothing for an empty path. Answers whether either was done.
bool show_in_file_manager(const std::wstring& path);

// The product's support page (a file beside the program) with the default application.
bool open_support_page();

// The program's log ("log.txt" in the data folder) with the default application; false when
// nothing could be started. The message box's link and the main window's "Open log file".
bool open_log_file();
