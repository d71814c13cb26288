// What a peer sees of a granted folder: the listing that answers "list", and
// the real path that a requested name of "download" or a requested folder of
// "list" stands for.
#pragma once

#include <QString>

#include "core/Result.h"

// The answer to a known command that the sender's rights refuse (a folder
// below the share's top for a sender who may not open subfolders).
inline const QString kMsgNotAllowed = QStringLiteral("Command not allowed.");

// One line per file directly in the folder, in the order the file system
// gives: name TAB FormatSizeKB(size) CR LF; subfolders are not listed. An
// empty folder gives empty text. A folder that does not exist or cannot be
// read fails with "Disk or directory not exists or is inaccessible.".
Result<QString> FolderListing(const QString& folder);

// The listing of a "list" that names a folder: first one line per subfolder,
// name "/" TAB "DIR" CR LF, then the files as FolderListing gives them; each
// part in the order the file system gives. A symbolic link that leads out of
// the share (its granted folder; empty: folder itself) is not listed, here or
// by FolderListing. Fails as FolderListing does.
Result<QString> FolderListingWithFolders(const QString& folder, const QString& share = QString());

// Whether the folder of a "list" (its body) names the share's top: "" or "/",
// blanks around it ignored.
bool NamesShareTop(const QString& folder);

// The real folder that the folder of a "list" names below the share's top:
// relative to the share, one leading "/" standing for the top ("/photos" and
// "photos" are the same), resolved as ResolveSharePath resolves a name.
// Empty text when it is no folder inside the share (missing, "..", an
// absolute path, a symbolic link that leads out) or names the top itself.
QString ResolveShareFolder(const QString& folder, const QString& share);

// Whether a requested name of "download" reaches below the share's top: it
// names a path inside a subfolder ("sub/file.txt") or a folder, which is
// archived with its contents.
bool ReachesBelowTop(const QString& request, const QString& share);

// A requested name resolved inside a share.
struct SharedPath {
  // The real path that was checked: absolute, with no ".." and no symbolic
  // link in it; this path, and never the request's text, is what gets listed
  // or archived. Empty when the request names nothing of the share.
  QString RealPath;
  // What the request calls it (its last part), the name it has in an archive.
  QString Name;
};

// Maps a requested path ("name\file" or "file") through a share text (lines
// "name>folder", or a single folder) onto the real path of an existing file
// or folder. "\" separates the parts of a request (a name that resolves to
// nothing so is tried whole, for files with a "\" in their name); share names
// compare ignoring the case of ASCII letters. The result lies inside the
// granted folder, after ".." and symbolic links are followed, and is never
// that folder itself; a name that does not exist, one with a control
// character, and a request no line grants give nothing.
SharedPath ResolveSharedPath(const QString& request, const QString& share);
// The real path of ResolveSharedPath.
QString ResolveSharePath(const QString& request, const QString& share);
