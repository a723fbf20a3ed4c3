"""The inline script and style sheet of the demo's report page (scripts/report.py): sortable
tables, the flicker view, and the self-check that runs when the page is opened as
report.html#selftest and writes its verdict into the title."""

SCRIPT = r"""
var errors = [];
window.addEventListener('error', function (e) {
  errors.push(e.target && e.target !== window ? 'failed to load ' + (e.target.src || e.target.href)
                                             : String(e.message));
}, true);
var conErr = console.error;
console.error = function () { errors.push(Array.prototype.join.call(arguments, ' ')); conErr.apply(console, arguments); };
function cellValue(td) {
  var t = td.textContent.trim(), v = parseFloat(t);
  if (t === 'inf') return Infinity;
  return isNaN(v) || !/^[-+]?[0-9.]/.test(t) ? null : v;
}
function sortBy(th) {
  var table = th.closest('table'), col = Array.prototype.indexOf.call(th.parentNode.children, th);
  var dir = th.getAttribute('data-dir') === 'asc' ? 'desc' : 'asc';
  Array.prototype.forEach.call(th.parentNode.children, function (h) { h.removeAttribute('data-dir'); });
  th.setAttribute('data-dir', dir);
  var body = table.tBodies[0], rows = Array.prototype.slice.call(body.rows);
  rows.sort(function (a, b) {
    var x = cellValue(a.cells[col]), y = cellValue(b.cells[col]), r;
    if (x !== null && y !== null) r = x - y;
    else if (x !== null) return -1;
    else if (y !== null) return 1;
    else r = a.cells[col].textContent.localeCompare(b.cells[col].textContent);
    return dir === 'asc' ? r : -r;
  });
  rows.forEach(function (r) { body.appendChild(r); });
}
function flick(img) {
  var other = img.getAttribute('data-other');
  img.setAttribute('data-other', img.getAttribute('src'));
  img.setAttribute('src', other);
  var which = img.getAttribute('data-which') === 'target' ? 'truth' : 'target';
  img.setAttribute('data-which', which);
  img.parentNode.querySelector('.which').textContent = which;
}
var timer = null;
function autoFlick(on) {
  if (timer) { clearInterval(timer); timer = null; }
  if (on) timer = setInterval(function () {
    Array.prototype.forEach.call(document.querySelectorAll('img.flick'), flick);
  }, 500);
}
document.addEventListener('DOMContentLoaded', function () {
  Array.prototype.forEach.call(document.querySelectorAll('table.sortable th'), function (th) {
    th.addEventListener('click', function () { sortBy(th); });
  });
  Array.prototype.forEach.call(document.querySelectorAll('img.flick'), function (img) {
    img.addEventListener('click', function () { flick(img); });
  });
  var box = document.getElementById('auto');
  if (box) box.addEventListener('change', function () { autoFlick(box.checked); });
});
function selfTest() {
  var fails = [];
  var imgs = Array.prototype.slice.call(document.images);
  imgs.forEach(function (i) { i.loading = 'eager'; });
  var waits = imgs.map(function (i) {
    return i.complete ? null : new Promise(function (ok) {
      i.addEventListener('load', ok); i.addEventListener('error', ok); });
  }).filter(Boolean);
  Promise.all(waits).then(function () {
    imgs.forEach(function (i) {
      if (!i.complete || !i.naturalWidth) fails.push('broken picture ' + i.getAttribute('src'));
    });
    var th = document.querySelector('table.sortable th.num') ||
             document.querySelector('table.sortable th');
    if (!th) fails.push('no sortable table');
    else {
      var col = Array.prototype.indexOf.call(th.parentNode.children, th);
      th.click();
      var vals = Array.prototype.map.call(th.closest('table').tBodies[0].rows,
        function (r) { return cellValue(r.cells[col]); }).filter(function (v) { return v !== null; });
      for (var k = 1; k < vals.length; k++) if (vals[k] < vals[k - 1]) { fails.push('sort by ' + th.textContent + ' not ascending'); break; }
      th.click();
      vals = Array.prototype.map.call(th.closest('table').tBodies[0].rows,
        function (r) { return cellValue(r.cells[col]); }).filter(function (v) { return v !== null; });
      for (k = 1; k < vals.length; k++) if (vals[k] > vals[k - 1]) { fails.push('sort by ' + th.textContent + ' not descending'); break; }
    }
    var f = document.querySelector('img.flick');
    if (f) {
      var before = f.getAttribute('src');
      f.click();
      if (f.getAttribute('src') === before || f.getAttribute('src') !== f.getAttribute('data-b'))
        fails.push('flicker view did not switch');
      f.click();
      if (f.getAttribute('src') !== before) fails.push('flicker view did not switch back');
    } else if (document.querySelector('.pictures')) fails.push('no flicker view');
    fails = fails.concat(errors.map(function (e) { return 'console: ' + e; }));
    var verdict = fails.length ? 'SELFTEST FAIL: ' + fails.join('; ')
                               : 'SELFTEST PASS (' + imgs.length + ' pictures)';
    document.title = verdict;
    var out = document.getElementById('selftest');
    out.textContent = verdict;
    out.style.display = 'block';
  });
}
window.addEventListener('load', function () { if (location.hash === '#selftest') selfTest(); });
"""

STYLE = """
body { font-family: sans-serif; margin: 1em 2em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; font-size: 13px; }
caption { text-align: left; font-weight: bold; padding: 0.3em 0; }
th, td { border: 1px solid #ccc; padding: 2px 6px; text-align: right; }
th { background: #eee; cursor: pointer; user-select: none; }
th[data-dir=asc]::after { content: ' \\25B2'; } th[data-dir=desc]::after { content: ' \\25BC'; }
td:nth-child(-n+2) { text-align: left; }
.plots { display: flex; flex-wrap: wrap; gap: 1em; align-items: flex-start; }
.plot { display: flex; gap: 0.8em; align-items: flex-start; }
.plot img { max-width: 760px; }
.wide { overflow-x: auto; }
.row { display: flex; gap: 8px; flex-wrap: wrap; margin: 0.4em 0 1em; }
figure { margin: 0; } figcaption { font-size: 12px; }
.row figure { flex: 1 1 0; min-width: 200px; max-width: 480px; }
.row img { width: 100%; display: block; }
img.flick { cursor: pointer; outline: 2px solid #48c; }
#selftest { display: none; padding: 0.5em; background: #ffd; font-weight: bold; }
dl.metrics dt { font-weight: bold; } dl.metrics dd { margin: 0 0 0.4em 1.5em; font-size: 13px; }
"""
