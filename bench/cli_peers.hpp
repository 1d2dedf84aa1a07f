/*
 * Builds, for one document kind at a time, the list of peers that register_corpus runs. Each tool
 * is probed when its list is built, and an absent one stays in the list marked as not present, so
 * that it is skipped. The commands insert the path as given, because register_corpus has already
 * quoted it for the shell.
 */
#pragma once
// The Debian command-line peers of each kind (tools/bench-packages.txt), as
// the benchmarks run them on one file: its text made and thrown away.

#include <cstdlib>
#include <string>
#include <vector>

#include "peer_table.hpp"

namespace tessel::bench {

inline std::vector<Peer> docx_cli_peers() {
  return {{"pandoc", have_tool("pandoc"),
           [](const std::string& path) { return "pandoc -t plain " + path + " -o /dev/null 2>/dev/null"; }},
          {"docx2txt", have_tool("docx2txt"),
           [](const std::string& path) { return "docx2txt " + path + " - > /dev/null 2>&1"; }}};
}

inline std::vector<Peer> odt_cli_peers() {
  return {{"odt2txt", have_tool("odt2txt"), [](const std::string& path) { return "odt2txt " + path + " > /dev/null 2>&1"; }},
          {"pandoc", have_tool("pandoc"),
           [](const std::string& path) { return "pandoc -f odt -t plain " + path + " -o /dev/null 2>/dev/null"; }}};
}

inline std::vector<Peer> xlsx_cli_peers() {
  // Importing the module tests the package and not just the interpreter, and uses the same python3
  // that the command runs.
  const bool openpyxl = std::system("/usr/bin/python3 -c 'import openpyxl' > /dev/null 2>&1") == 0;
  return {{"xlsx2csv", have_tool("xlsx2csv"),
           [](const std::string& path) { return "xlsx2csv --all " + path + " > /dev/null 2>&1"; }},
          {"openpyxl", openpyxl, [](const std::string& path) {
             return "/usr/bin/python3 -c 'import sys, openpyxl\n"
                    "wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
                    "for ws in wb.worksheets:\n"
                    "    for row in ws.iter_rows(values_only=True): pass' " +
                    path + " > /dev/null 2>&1";
           }}};
}

}  // namespace tessel::bench
