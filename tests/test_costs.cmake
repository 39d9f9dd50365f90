# Read by CTest after the discovered tests of a folder are defined: the
# longest tests, with about how many seconds each takes, so that a run with
# no timings of its own (a fresh build folder) starts them first rather than
# leaving one of them to run alone at the end. Names not defined in a build
# are ignored.
set(orvel_test_costs
  PtxExecWorker.VramFindsAStuckWord 40
  TerminalSim.HealthyGpuPassesTheRapidPlan 100
  TerminalSim.FaultySmFailsTheRapidPlan 95
  WorkerTests.EveryRegisteredTestRunsOnItsSide 45
  GpuVram.LaterPassesReseedOnlyTheRandomPatterns 30
  GpuVram.StuckWordIsFoundByEveryPatternThatExpectsOtherBits 28
  PtxExecWorker.StressAndIsolation 14
  OrveldBinary.ManyRequestsFromManyClientsLeakNothing 25
  TesterApp.CpuAndRamStepsWithoutAGpu 14
  CpuWorker.RamHalfGigabyte 10
  TesterBridgeStart.ConcurrentStartsShareOneThatNeverAnswers 10
  PtxModules.CommittedModulesMatchTheGenerator 8
  OrveldBinary.ATricklingClientIsCutByTheHeadDeadline 7)
while(orvel_test_costs)
  list(POP_FRONT orvel_test_costs name cost)
  set_tests_properties(${name} PROPERTIES COST ${cost})
endwhile()
