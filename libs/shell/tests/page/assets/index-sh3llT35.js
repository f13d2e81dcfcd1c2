// Records what the shell delivers so the test can read it back.
window.seen = { violations: [], events: [], drops: [] };
document.addEventListener('securitypolicyviolation', (e) => window.seen.violations.push(e.violatedDirective));
document.getElementById('app').textContent = 'shell test page';
window.pageReady = true;
