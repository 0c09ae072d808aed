#pragma once
#include <juce_core/juce_core.h>

// Tells whether the plug-in runs inside one of the maker's host applications, from the file
// name of the host program (on Linux: the host executable's name).

// Host code for a host program file name: 2 when it contains "FERROW", else 3 for "LODDIN",
// else 1 for "DOVRIN", else 4 for "SKARPE", else 0; case is ignored and the first match wins.
int PellavoHostCodeForFileName (const juce::String& fileName);

// The file name of the program this process runs.
juce::String GetHostApplicationFileName();

// Host code of the program this process runs; 0 outside the maker's host applications.
int GetPellavoHost();
