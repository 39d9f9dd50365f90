'use strict';
// Joined after the dashboard's request scripts by the Node tests, which read
// the page's state and its requests through these names.
module.exports = { S, agentState, loadAlerts, ackAlerts, offlineText };
