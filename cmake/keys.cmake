# Key material that is compiled into the library. A file made with one key cannot be read with another, so the
# defaults never change.

set(VX_PROFILE_KEY "6819313a34bab857b718e09deda57e0c8a61fa9a9d5d5394a8f890c73d8cf1fb"
    CACHE STRING "Key of the digest in hand profiles: 64 hexadecimal digits")
string(LENGTH "${VX_PROFILE_KEY}" profile_key_length)
if(NOT VX_PROFILE_KEY MATCHES "^[0-9a-fA-F]+$" OR NOT profile_key_length EQUAL 64)
  message(FATAL_ERROR "VX_PROFILE_KEY must be 64 hexadecimal digits")
endif()

set(VX_MPB1_KEY "velmora.magsensor.mpb1.k" CACHE STRING "Key of the enciphered calibration files: 24 bytes")
string(LENGTH "${VX_MPB1_KEY}" mpb1_key_length)
if(NOT mpb1_key_length EQUAL 24 OR NOT VX_MPB1_KEY MATCHES "^[-A-Za-z0-9_.:/+=@!]+$")
  message(FATAL_ERROR "VX_MPB1_KEY must be 24 letters, digits or characters of -_.:/+=@!")
endif()
