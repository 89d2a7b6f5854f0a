#pragma once
// The endpoints a program uses when neither its command line nor its
// environment names one; "" turns that service off. They are all that
// differs between the development program (the development backend on
// loopback) and the packaged one (off, or the studio's), so each program
// links its own one-line definition and both are links of the same objects
// (cmake/Brimple.cmake, brimple_endpoints).
namespace brimple {

struct DefaultEndpoints {
  const char* config;
  const char* logging;
  const char* geo;
};

extern const DefaultEndpoints kDefaultEndpoints;

}  // namespace brimple
