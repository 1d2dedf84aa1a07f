#!/usr/bin/python3
"""Lists the streams of compound files as olefile (Debian python3-olefile)
reads them, for the reader comparison test: one line per stream,
"file<TAB>path<TAB>size<TAB>crc32", or "file<TAB>ERROR<TAB>text" when olefile
refuses the file. Paths are "/"-joined from the root."""
import sys
import zlib

import olefile


def main(paths):
    for name in paths:
        try:
            ole = olefile.OleFileIO(name)
        except Exception as error:  # olefile raises several types
            print(f"{name}\tERROR\t{error}")
            continue
        with ole:
            for parts in ole.listdir(streams=True, storages=False):
                data = ole.openstream(parts).read()
                path = "/" + "/".join(parts)
                print(f"{name}\t{path.encode('utf-8', 'surrogatepass').hex()}\t{len(data)}\t{zlib.crc32(data)}")


if __name__ == "__main__":
    main(sys.argv[1:])
