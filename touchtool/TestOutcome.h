// The finding of a touchtool check run.
#pragma once

enum TestOutcome {
  NotAnalyzed = 0,
  NoDevice = 1,
  UnknownSystem = 2,
  BrokenSystem = 3,
  BrokenComponents = 4,
  HighSdiffNoise = 5,
  LowSignalLevel = 6,
  TwistedSystem = 7,
  SlowUsb = 8,
  InternalConnectionFailure = 9,
  ExternalConnectionFailure = 10,
  ShortCircuit = 11,
  SystemOk = 12,
};
