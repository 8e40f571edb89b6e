# Key material that is compiled into the library. A file made with one key cannot be read with another, so the
# defaults never change.
