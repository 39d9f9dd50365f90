'use strict';
// What each group of the tester's plan tests: the graphics card, the
// processor, the RAM or the disks. Both pages read a run's plan by it.

const DEVICE_GROUPS = {
  gpu: ['perf', 'cores', 'isolate', 'clock', 'vram', 'pcie', 'hunt', 'map'],
  cpu: ['cpu', 'cpu_iso'], ram: ['ram'], disk: ['disk'],
};
// The device ('gpu', 'cpu', 'ram', 'disk') a plan group tests, '' for none.
function groupDevice(group) {
  const g = String(group);
  for (const d of Object.keys(DEVICE_GROUPS)) if (DEVICE_GROUPS[d].includes(g)) return d;
  return '';
}
