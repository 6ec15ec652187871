// The report page: everything is built from window.TARN_REPORT, which the report run wrote
// into the page. Every name from the scanned tree is set as text (textContent), never parsed as
// markup.
(function () {
  'use strict';

  var D = window.TARN_REPORT || {};

  // ---- labels: the language script's texts, English when it has none ----
  var ENGLISH = {
    report_title: 'Storage report', report_time: 'Report time', profile: 'Profile',
    summary: 'Summary', share: 'Share', shares: 'Shares', path: 'Path', name: 'Name',
    files: 'Files', folders: 'Folders', size: 'Size', apparent_size: 'Apparent size',
    allocated_size: 'Allocated size', owner: 'Owner', usage_by_owner: 'Usage by owner',
    file_type: 'File type', usage_by_type: 'Usage by file type', extension: 'Extension',
    usage_by_extension: 'Usage by extension', modified: 'Modified', accessed: 'Accessed',
    largest_files: 'Largest files', smallest_files: 'Smallest files', newest_files: 'Newest files',
    oldest_files: 'Oldest files', untouched_files: 'Files not accessed for 90 days',
    largest_folders: 'Folders by size', share_of_parent: 'Share of parent',
    duplicates: 'Duplicate files', duplicate_groups: 'Duplicate groups',
    duplicate_files: 'Files in duplicate groups', reclaimable: 'Reclaimable',
    duplicate_limit_reached: 'The list ends at the duplicate limit: more duplicates exist.',
    probable_duplicates: 'Probable duplicates (compared by samples only)',
    volume_history: 'Volume usage history', volume: 'Volume', used: 'Used', free: 'Free',
    days_until_full: 'Days until full', no_forecast: 'Not filling up, no forecast',
    csv_downloads: 'CSV downloads', filter: 'Filter', skipped: 'Skipped', all_shares: 'All shares',
    nothing_to_show: 'Nothing to show',
    charts: 'Charts', group: 'Group', copies: 'Copies', wasted: 'Wasted',
    bytes: 'Bytes', share_of_total: 'Share of total', shown_rows: 'rows',
    of_rows: 'of', no_extension: '(none)', all_extensions: '(all)',
    files_here: 'Files in this folder', largest_files_here: 'Largest files in this folder',
    previous_page: 'Previous', next_page: 'Next',
    folder_data_missing: 'The folder data of this report is missing: copy the report\'s ' +
        'whole folder with report.html, not the page alone.',
    folder_data_unreadable: 'This browser cannot read the folder data of this report (it ' +
        'lacks DecompressionStream): open the page in a current browser.',
    copy: 'Copy', copy_path: 'Copy the path', copy_name: 'Copy the name',
    files_below: 'Files below',
    files_below_detail: 'those of the run\'s %d of each list that lie there',
    files_of_run: 'The run\'s files of all shares; open a folder above to see those below it.',
    duplicates_not_searched: 'Duplicates were not searched in this run.',
    duplicate_sets_left: 'Candidate sets left unexamined',
    skipped_detail: 'folders and files that could not be read',
    flagged: 'Flagged', others: 'Others',
    charts_missing: 'Charts are drawn by Chart.js (Debian package libjs-chart.js), which was ' +
        'not found when this page was written; the figures show as bars instead.',
    no_history: 'No volume usage samples have been taken yet.',
    reportUI_file_type_other: 'Other', reportUI_file_type_exe: 'Programs',
    reportUI_file_type_image: 'Images', reportUI_file_type_video: 'Videos',
    reportUI_file_type_document: 'Documents', reportUI_file_type_audio: 'Music',
    reportUI_file_type_web: 'Web files', reportUI_file_type_iso: 'Disc images',
    reportUI_file_type_zip: 'Archives',
    fleet_growth: 'Growth across exported runs', first_run: 'First run', last_run: 'Newest run',
    first_size: 'Size then', last_size: 'Size now', growth: 'Growth',
    fleet_unavailable: 'The fleet server could not be asked:',
    fleet_no_runs: 'No runs of this profile have been exported yet.',
    since_last_run: 'Since last run', since_run: 'Compared with the run of',
    change: 'Change', files_change: 'Files', bytes_change: 'Bytes', size_then: 'Size then',
    nothing_changed: 'Nothing changed since the previous run.',
    appeared: 'appeared', disappeared: 'disappeared', grew: 'grew', shrank: 'shrank'
  };
  var LABELS = D.labels || {};

  function L(key) {
    var text = LABELS[key];
    if (typeof text === 'string' && text !== '') return text;
    return Object.prototype.hasOwnProperty.call(ENGLISH, key) ? ENGLISH[key] : key;
  }

  // ---- formatting ----
  var UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];

  function bytesText(bytes) {
    var value = bytes, unit = 0;
    while (value >= 1024 && unit + 1 < UNITS.length) { value /= 1024; unit++; }
    return unit === 0 ? bytes + ' B' : value.toFixed(1) + ' ' + UNITS[unit];
  }

  // A tick of a byte axis: 1 GiB, 1.5 GiB, 512 MiB, without a needless ".0".
  function roundBytesText(bytes) {
    var value = bytes, unit = 0;
    while (value >= 1024 && unit + 1 < UNITS.length) { value /= 1024; unit++; }
    return (Math.round(value * 100) / 100) + ' ' + UNITS[unit];
  }

  // The step of a byte axis up to top: a power of two of bytes, so the ticks fall at round
  // binary units (256 MiB, 512 MiB, 1 GiB, 2 GiB), about four to eight of them.
  function binaryStep(top) {
    var step = 1;
    while (top / step > 8) step *= 2;
    return step;
  }

  function numberText(n) {
    return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  }

  function two(n) { return n < 10 ? '0' + n : String(n); }

  function dateText(seconds) {
    if (!seconds) return '';
    var d = new Date(seconds * 1000);
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' +
        two(d.getHours()) + ':' + two(d.getMinutes());
  }

  function dayText(seconds) {
    var d = new Date(seconds * 1000);
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate());
  }

  function percentText(part, whole) {
    if (!whole) return '0%';
    var p = 100 * part / whole;
    return (p >= 10 || p === 0 ? p.toFixed(0) : p.toFixed(1)) + '%';
  }

  // ---- elements ----
  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function add(parent, child) { parent.appendChild(child); return child; }

  function section(id, title) {
    var band = document.getElementById(id);
    if (title) add(band, el('h2', null, title));
    return band;
  }

  var PALETTE = ['#3b76e1', '#f28c28', '#2fa36b', '#d64545', '#8a5cd6', '#1fa2b8', '#c9a227',
                 '#e05d9c', '#6b7d96', '#7fb03d', '#a0522d', '#4b4fb5'];

  function color(i) { return PALETTE[i % PALETTE.length]; }

  function categoryLabel(key) {
    var text = L(key);
    return text === key ? key.replace(/^reportUI_file_type_/, '') : text;
  }

  // ---- sortable, filterable tables ----
  // columns: {key, label, type: 'text'|'path'|'num'|'bytes'|'date'|'pct', value(row), text(row)}
  var collator = new Intl.Collator(undefined, {numeric: true, sensitivity: 'base'});
  // Rows a table draws at a time, a page of them: sorting and filtering always take every row.
  var ROWS_SHOWN = 500;
  var FILTER_FROM = 8;  // shorter tables need no filter

  function DataTable(parent, name, columns, rows, initialSort) {
    this.name = name;
    this.columns = columns;
    this.rows = rows;
    this.order = rows.map(function (_, i) { return i; });
    this.visible = this.order;
    this.sortColumn = -1;
    this.sortDescending = false;
    this.needle = '';
    this.keys = [];
    this.search = null;
    this.groupKey = null;
    this.limit = ROWS_SHOWN;
    this.drawn = [];  // each row's element once drawn, reused when the order changes

    var tools = add(parent, el('div', 'table-tools'));
    if (rows.length < FILTER_FROM) tools.hidden = true;
    var input = add(tools, el('input'));
    input.type = 'search';
    input.placeholder = L('filter');
    input.setAttribute('data-filter', name);
    this.count = add(tools, el('span', 'count'));
    var scroll = add(parent, el('div', 'scroll'));
    var table = add(scroll, el('table', 'data'));
    table.setAttribute('data-table', name);
    var headRow = add(add(table, el('thead')), el('tr'));
    var self = this;
    this.heads = columns.map(function (column, index) {
      var th = add(headRow, el('th', isNumeric(column) ? 'num' : null, column.label));
      th.setAttribute('data-col', column.key);
      th.title = column.label;
      th.tabIndex = 0;
      th.addEventListener('click', function () { self.sortBy(index); });
      th.addEventListener('keydown', function (event) {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          self.sortBy(index);
        }
      });
      return th;
    });
    this.body = add(table, el('tbody'));
    this.more = add(parent, el('div', 'more'));
    var timer = null;
    input.addEventListener('input', function () {
      clearTimeout(timer);
      timer = setTimeout(function () { self.filter(input.value); }, 120);
    });
    if (initialSort) {
      this.sortBy(initialSort[0], initialSort[1]);
    } else {
      this.render();
    }
  }

  function isNumeric(column) {
    return column.type === 'num' || column.type === 'bytes' || column.type === 'date' ||
        column.type === 'pct';
  }

  DataTable.prototype.keyOf = function (index) {
    if (!this.keys[index]) {
      var column = this.columns[index];
      this.keys[index] = this.rows.map(function (row) { return column.value(row); });
    }
    return this.keys[index];
  };

  DataTable.prototype.sortBy = function (index, descending) {
    if (descending === undefined)
      descending = this.sortColumn === index ? !this.sortDescending : isNumeric(this.columns[index]);
    this.sortColumn = index;
    this.sortDescending = descending;
    var keys = this.keyOf(index);
    var numeric = isNumeric(this.columns[index]);
    var sign = descending ? -1 : 1;
    var compare = numeric ?
        function (a, b) { return sign * (keys[a] - keys[b]) || a - b; } :
        function (a, b) { return sign * collator.compare(keys[a], keys[b]) || a - b; };
    this.order = this.rows.map(function (_, i) { return i; }).sort(compare);
    this.heads.forEach(function (th, i) {
      if (i === index) th.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
      else th.removeAttribute('aria-sort');
    });
    this.applyFilter();
  };

  DataTable.prototype.filter = function (needle) {
    this.needle = needle.trim().toLowerCase();
    this.applyFilter();
  };

  DataTable.prototype.applyFilter = function () {
    var needle = this.needle;
    this.page = 0;
    if (!needle) {
      this.visible = this.order;
    } else {
      if (!this.search) {
        var columns = this.columns;
        this.search = this.rows.map(function (row) {
          return columns.map(function (column) { return column.text(row); }).join('\n')
              .toLowerCase();
        });
      }
      var search = this.search;
      this.visible = this.order.filter(function (i) { return search[i].indexOf(needle) >= 0; });
    }
    this.render();
  };

  DataTable.prototype.draw = function (row, index) {
    var columns = this.columns;
    var tr = document.createElement('tr');
    for (var c = 0; c < columns.length; c++) {
      var column = columns[c];
      var td = document.createElement('td');
      td.setAttribute('data-label', column.label);
      if (isNumeric(column)) {
        td.textContent = column.text(row);
        td.className = 'num';
        td.setAttribute('data-value', column.value(row));
      } else if (column.type === 'path') {
        setPath(td, column.text(row));
        td.appendChild(copyButton(column.copy ? column.copy(row) : column.text(row),
                                  L('copy_name')));
        td.className = 'path';
        td.addEventListener('click', function () { this.classList.toggle('whole'); });
      } else {
        td.textContent = column.text(row);
      }
      tr.appendChild(td);
    }
    this.drawn[index] = tr;
    return tr;
  };

  DataTable.prototype.render = function () {
    var rows = this.rows, groupKey = this.groupKey;
    var fragment = document.createDocumentFragment();
    var previousGroup = null;
    var pages = Math.max(1, Math.ceil(this.visible.length / this.limit));
    this.page = Math.min(Math.max(this.page || 0, 0), pages - 1);
    var first = this.page * this.limit;
    var last = Math.min(this.visible.length, first + this.limit);
    for (var v = first; v < last; v++) {
      var row = rows[this.visible[v]];
      var tr = this.drawn[this.visible[v]] || this.draw(row, this.visible[v]);
      if (groupKey) {
        var group = groupKey(row);
        tr.className = v > first && group !== previousGroup ? 'group-start' : '';
        previousGroup = group;
      }
      fragment.appendChild(tr);
    }
    this.body.textContent = '';
    this.body.appendChild(fragment);
    this.count.textContent = this.visible.length === rows.length ?
        numberText(rows.length) + ' ' + L('shown_rows') :
        numberText(this.visible.length) + ' ' + L('of_rows') + ' ' + numberText(rows.length) +
        ' ' + L('shown_rows');
    this.more.textContent = '';
    if (pages > 1) {
      var self = this;
      add(this.more, el('span', 'count', numberText(first + 1) + '\u2013' + numberText(last) +
                        ' ' + L('of_rows') + ' ' + numberText(this.visible.length) + ' ' +
                        L('shown_rows') + ' '));
      [[L('previous_page'), this.page - 1], [L('next_page'), this.page + 1]].forEach(
          function (choice) {
            if (choice[1] < 0 || choice[1] >= pages) return;
            var button = add(self.more, el('button', null, choice[0]));
            button.type = 'button';
            button.setAttribute('data-page', choice[1]);
            button.addEventListener('click', function () {
              self.page = choice[1];
              self.render();
            });
          });
    }
  };

  function textColumn(key, label, at, type) {
    return {key: key, label: label, type: type || 'text',
            value: function (row) { return row[at]; }, text: function (row) { return row[at]; }};
  }

  function numberColumn(key, label, at) {
    return {key: key, label: label, type: 'num', value: function (row) { return row[at]; },
            text: function (row) { return numberText(row[at]); }};
  }

  function bytesColumn(key, label, at) {
    return {key: key, label: label, type: 'bytes', value: function (row) { return row[at]; },
            text: function (row) { return bytesText(row[at]); }};
  }

  function dateColumn(key, label, at) {
    return {key: key, label: label, type: 'date', value: function (row) { return row[at]; },
            text: function (row) { return dateText(row[at]); }};
  }

  // ---- bars, the figures without a chart library ----
  function bars(parent, items, format) {
    var box = add(parent, el('div', 'bars'));
    var top = items.reduce(function (m, item) { return Math.max(m, item.value); }, 0);
    items.forEach(function (item, i) {
      var name = add(box, el('div', 'name', item.label));
      name.title = item.label;
      var fill = add(add(box, el('div', 'track')), el('div', 'fill'));
      fill.style.width = (top ? 100 * item.value / top : 0) + '%';
      fill.style.background = color(i);
      add(box, el('div', 'amount', format(item.value)));
    });
    return box;
  }

  var hasCharts = typeof window.Chart === 'function';

  // A chart of items (label, bytes, files) that switches between bytes and files.
  function usageChart(parent, title, items, kind) {
    var box = add(parent, el('div'));
    add(box, el('h3', null, title));
    if (!items.length) {
      add(box, el('p', 'note', L('nothing_to_show')));
      return;
    }
    var switcher = add(box, el('div', 'switch'));
    var area = add(box, el('div', hasCharts ? 'chart-box' : null));
    // Bars get a height that suits their number; a ring keeps the box's.
    if (hasCharts && kind === 'bar') area.style.height = Math.max(110, 30 * items.length + 50) + 'px';
    var measure = 'bytes';
    var chart = null;
    function values() { return items.map(function (item) { return item[measure]; }); }
    function format(v) { return measure === 'bytes' ? bytesText(v) : numberText(v); }
    function tickText(v) { return measure === 'bytes' ? roundBytesText(v) : numberText(v); }
    function draw() {
      if (!hasCharts) {
        area.textContent = '';
        var sorted = items.slice().sort(function (a, b) { return b[measure] - a[measure]; });
        bars(area, sorted.map(function (item) {
          return {label: item.label, value: item[measure]};
        }), format);
        return;
      }
      if (chart) {
        chart.data.datasets[0].data = values();
        if (kind === 'bar')
          chart.options.scales.x.ticks.stepSize =
              measure === 'bytes' ? binaryStep(Math.max.apply(null, values())) : undefined;
        chart.update();
        return;
      }
      var canvas = add(area, el('canvas'));
      canvas.setAttribute('role', 'img');
      canvas.setAttribute('aria-label', title);
      var options = {
        responsive: true, maintainAspectRatio: false, animation: false,
        plugins: {
          legend: {display: kind === 'doughnut', position: 'right'},
          tooltip: {callbacks: {label: function (context) {
            var total = values().reduce(function (a, b) { return a + b; }, 0);
            var v = context.raw;
            return ' ' + context.label + ': ' + format(v) + ' (' + percentText(v, total) + ')';
          }}}
        }
      };
      if (kind === 'bar') {
        options.indexAxis = 'y';
        options.scales = {x: {beginAtZero: true,
                              ticks: {callback: function (v) { return tickText(v); }}}};
        if (measure === 'bytes')
          options.scales.x.ticks.stepSize = binaryStep(Math.max.apply(null, values()));
      }
      chart = new window.Chart(canvas, {
        type: kind,
        data: {labels: items.map(function (item) { return item.label; }),
               datasets: [{data: values(), backgroundColor: items.map(function (_, i) {
                 return color(i);
               }), borderWidth: kind === 'doughnut' ? 1 : 0}]},
        options: options
      });
    }
    [['bytes', L('size')], ['files', L('files')]].forEach(function (choice) {
      var button = add(switcher, el('button', choice[0] === measure ? 'on' : null, choice[1]));
      button.type = 'button';
      button.addEventListener('click', function () {
        measure = choice[0];
        Array.prototype.forEach.call(switcher.children, function (b) { b.className = ''; });
        button.className = 'on';
        draw();
      });
    });
    draw();
  }

  // ---- the data ----
  // shares: [name, path, files, folders, bytes, flaggedFiles, flaggedBytes]
  var shares = D.shares || [];
  // folderData: {link, chunks, perChunk, filesKept, roots: [number, name, files, bytes,
  //              allocated, path] flat, one share root each}
  var folderData = D.folderData || {link: '', chunks: 0, perChunk: 1, filesKept: 0, roots: []};
  // owners: [user, uid, share, files, bytes], by the owner's bytes of all shares
  var owners = D.owners || [];
  var ownerNames = {};
  owners.forEach(function (row) { ownerNames[row[1]] = row[0]; });
  // types: [category key, extension or null for the category's total, share, files, bytes]
  var types = D.types || [];
  // lists: {largest: [[share, path, size, mtime, atime]], ...}
  var lists = D.lists || {};
  // duplicates: [[size, [[share, path, mtime], ...]], ...]
  var duplicates = D.duplicates || [];
  var run = D.run || {};

  function sum(rows, at) { return rows.reduce(function (s, row) { return s + row[at]; }, 0); }

  var totalFiles = sum(shares, 2), totalFolders = sum(shares, 3), totalBytes = sum(shares, 4);
  var duplicateFiles = 0, reclaimable = 0;
  duplicates.forEach(function (group) {
    duplicateFiles += group[1].length;
    reclaimable += group[0] * (group[1].length - 1);
  });

  // ---- header and navigation ----
  function header() {
    document.title = L('report_title') + ' - ' + (run.profile || '') + ' - ' + (run.time || '');
    document.getElementById('title').textContent = L('report_title');
    document.getElementById('subtitle').textContent =
        L('profile') + ': ' + (run.profile || '') + '  \u00b7  ' + L('report_time') + ': ' +
        (run.time || '');
  }

  function navigation() {
    var nav = document.getElementById('nav');
    [['summary', L('summary')], ['charts', L('charts')], ['folders', L('largest_folders')],
     ['files', L('files')], ['owners', L('owner')], ['types', L('file_type')],
     ['duplicates', L('duplicates')], ['history', L('volume_history')],
     ['since', L('since_last_run')], ['fleet', L('fleet_growth')],
     ['downloads', L('csv_downloads')]].forEach(function (entry) {
      if (!document.getElementById(entry[0]).firstChild) return;
      var link = add(nav, el('a', null, entry[1]));
      link.href = '#' + entry[0];
    });
  }

  // ---- summary ----
  function card(parent, figure, value, text, label, detail) {
    var box = add(parent, el('div', 'card'));
    var number = add(box, el('div', 'figure', text));
    number.setAttribute('data-figure', figure);
    number.setAttribute('data-value', value);
    add(box, el('div', 'label', label));
    if (detail) add(box, el('div', 'detail', detail));
  }

  function summary() {
    var band = section('summary', L('summary'));
    var cards = add(band, el('div', 'cards'));
    card(cards, 'files', totalFiles, numberText(totalFiles), L('files'));
    card(cards, 'folders', totalFolders, numberText(totalFolders), L('folders'));
    card(cards, 'bytes', totalBytes, bytesText(totalBytes), L('apparent_size'),
         numberText(totalBytes) + ' ' + L('bytes'));
    if (run.allocatedBytes > 0 || totalFiles === 0)
      card(cards, 'allocated', run.allocatedBytes || 0, bytesText(run.allocatedBytes || 0),
           L('allocated_size'), numberText(run.allocatedBytes || 0) + ' ' + L('bytes'));
    if (run.duplicatesSearched) {
      card(cards, 'duplicate-groups', duplicates.length, numberText(duplicates.length),
           L('duplicate_groups'));
      card(cards, 'duplicate-files', duplicateFiles, numberText(duplicateFiles),
           L('duplicate_files'));
      card(cards, 'reclaimable', reclaimable, bytesText(reclaimable), L('reclaimable'),
           numberText(reclaimable) + ' ' + L('bytes'));
    }
    card(cards, 'skipped', run.skippedItems || 0, numberText(run.skippedItems || 0),
         L('skipped'), L('skipped_detail'));
    if (!run.duplicatesSearched) {
      add(band, el('p', 'note', L('duplicates_not_searched')));
    } else {
      if (run.duplicateSetsLeft > 0) {
        add(band, el('p', 'notice', L('duplicate_limit_reached') + ' ' +
                     L('duplicate_sets_left') + ': ' + numberText(run.duplicateSetsLeft) +
                     ' (' + numberText(run.duplicateFilesLeft || 0) + ' ' +
                     L('files').toLowerCase() + ').'));
      }
      if (!run.fullComparison) add(band, el('p', 'notice', L('probable_duplicates')));
    }
    if (shares.length) {
      add(band, el('h3', null, L('shares'))).style.marginTop = '16px';
      new DataTable(band, 'shares', [
        textColumn('share', L('share'), 0), textColumn('path', L('path'), 1, 'path'),
        numberColumn('files', L('files'), 2), numberColumn('folders', L('folders'), 3),
        bytesColumn('bytes', L('apparent_size'), 4), numberColumn('flagged', L('flagged'), 5)
      ], shares, null);
    }
  }

  // ---- charts ----
  function totalsBy(rows, keyOf, labelOf, filesAt, bytesAt) {
    var byKey = {}, items = [];
    rows.forEach(function (row) {
      var key = keyOf(row);
      if (key === null) return;
      if (!byKey[key]) {
        byKey[key] = {label: labelOf(row), files: 0, bytes: 0};
        items.push(byKey[key]);
      }
      byKey[key].files += row[filesAt];
      byKey[key].bytes += row[bytesAt];
    });
    return items.sort(function (a, b) { return b.bytes - a.bytes; });
  }

  function topWithRest(items, count) {
    if (items.length <= count) return items;
    var rest = {label: L('others'), files: 0, bytes: 0};
    items.slice(count - 1).forEach(function (item) {
      rest.files += item.files;
      rest.bytes += item.bytes;
    });
    return items.slice(0, count - 1).concat([rest]);
  }

  function charts() {
    if (!types.length && !owners.length) return;
    var band = section('charts', L('charts'));
    if (!hasCharts) add(band, el('p', 'notice', L('charts_missing')));
    var grid = add(band, el('div', 'grid2'));
    var typeItems = totalsBy(types, function (row) { return row[1] === null ? row[0] : null; },
                             function (row) { return categoryLabel(row[0]); }, 3, 4);
    usageChart(grid, L('usage_by_type'), typeItems, 'doughnut');
    var ownerItems = totalsBy(owners, function (row) { return 'u' + row[1]; },
                              function (row) { return row[0]; }, 3, 4);
    usageChart(grid, L('usage_by_owner'), topWithRest(ownerItems, 12), 'bar');
  }

  // ---- folder drill-down ----
  // The folders are numbered breadth-first, each folder's children one after another, largest
  // first; perChunk of them make a chunk, in two files beside the page (folderData.link) or in
  // the page itself: folders-<n>.js (name, files, bytes, allocated, children of each) and
  // files-<n>.js (each folder's own files). Each registers a base64 text of deflated lines with
  // TARN_FOLDERS or TARN_FILES (report.html); a chunk is loaded with a <script> element when a
  // folder of it is listed or opened, which works from file:// as over HTTP, and inflated with
  // DecompressionStream. Numbers are in base 36, fields end at "/", folders at a newline.
  var CHILDREN_PAGE = 100;  // rows of the drill-down drawn at a time
  var PER_CHUNK = folderData.perChunk || 1;
  var chunkWaiters = {folders: {}, files: {}};
  var decoded = {folders: {}, files: {}};

  function chunkFile(kind, chunk) { return folderData.link + '/' + kind + '-' + chunk + '.js'; }

  function base36(text) { return parseInt(text, 36); }

  // The deflated bytes of a chunk's base64 text as text: done(text), or done(null) when this
  // browser cannot inflate them or they are damaged.
  function inflate(packed, done) {
    if (typeof DecompressionStream !== 'function' || typeof Response !== 'function') {
      done(null);
      return;
    }
    try {
      var binary = atob(packed);
      var bytes = new Uint8Array(binary.length);
      for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      var stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
      new Response(stream).text().then(done, function () { done(null); });
    } catch (error) {
      done(null);
    }
  }

  // folders: {first: number of its first folder, names, files, bytes, allocated, count,
  // firstChild: one value per folder}
  function parseFolders(chunk, text) {
    var lines = text.split('\n');
    var next = base36(lines[0]);
    var parsed = {first: chunk * PER_CHUNK, names: [], files: [], bytes: [], allocated: [],
                  count: [], firstChild: []};
    for (var i = 1; i < lines.length; i++) {
      var fields = lines[i].split('/');
      parsed.names.push(fields[0]);
      parsed.files.push(base36(fields[1]));
      parsed.bytes.push(base36(fields[2]));
      parsed.allocated.push(base36(fields[3]));
      var count = base36(fields[4]);
      parsed.count.push(count);
      parsed.firstChild.push(next);
      next += count;
    }
    return parsed;
  }

  // files: one entry per folder, null without files of its own, else {files, bytes, allocated,
  // list: [[name, size, allocated, uid, mtime], ...] largest first}. The text has a line per
  // folder (own files/bytes/allocated/files listed), then the listed files' five columns.
  function parseFiles(text) {
    var lines = text.split('\n');
    var columns = lines.splice(lines.length - 5, 5).map(function (line) {
      return line.split('/');
    });
    var next = 0;
    return lines.map(function (line) {
      if (!line) return null;
      var fields = line.split('/');
      var own = {files: base36(fields[0]), bytes: base36(fields[1]),
                 allocated: base36(fields[2]), list: []};
      for (var left = base36(fields[3]); left > 0; left--, next++) {
        var size = base36(columns[1][next]);
        var allocated = columns[2][next] === '' ? Math.ceil(size / 4096) * 4096 :
                                                  base36(columns[2][next]);
        own.list.push([columns[0][next], size, allocated, base36(columns[3][next]),
                       base36(columns[4][next])]);
      }
      return own;
    });
  }

  // Calls done(chunk's parsed data) once it is there, or done(null) when it cannot be loaded
  // (missing beside the page) or read.
  function loadChunk(kind, chunk, done) {
    if (decoded[kind][chunk]) { done(decoded[kind][chunk]); return; }
    var waiters = chunkWaiters[kind];
    if (waiters[chunk]) { waiters[chunk].push(done); return; }
    waiters[chunk] = [done];
    var finish = function (parsed) {
      var waiting = waiters[chunk];
      delete waiters[chunk];
      if (parsed) decoded[kind][chunk] = parsed;
      waiting.forEach(function (waiter) { waiter(parsed); });
    };
    var read = function () {
      var packed = (window.TARN_CHUNKS || {})[kind];
      packed = packed && packed[chunk];
      if (typeof packed !== 'string') { finish(null); return; }
      inflate(packed, function (text) {
        if (text === null) { finish(false); return; }
        finish(kind === 'folders' ? parseFolders(chunk, text) : parseFiles(text));
        delete window.TARN_CHUNKS[kind][chunk];
      });
    };
    if (window.TARN_CHUNKS && window.TARN_CHUNKS[kind] && window.TARN_CHUNKS[kind][chunk]) {
      read();
      return;
    }
    if (!folderData.link) { finish(null); return; }
    var script = document.createElement('script');
    script.onload = script.onerror = function () { script.remove(); read(); };
    script.src = chunkFile(kind, chunk);
    document.head.appendChild(script);
  }

  // Loads every chunk of kind that holds a folder numbered first to first + count - 1, then
  // calls done(null), or done([kind, chunk, parsed]) of the first that failed.
  function loadRange(kind, first, count, done) {
    var chunks = [];
    if (count > 0) {
      for (var c = Math.floor(first / PER_CHUNK); c <= Math.floor((first + count - 1) / PER_CHUNK);
           c++)
        chunks.push(c);
    }
    var left = chunks.length, failed = null;
    if (!left) { done(null); return; }
    chunks.forEach(function (chunk) {
      loadChunk(kind, chunk, function (parsed) {
        if (!parsed && !failed) failed = [kind, chunk, parsed];
        if (--left === 0) done(failed);
      });
    });
  }

  // The folder numbered n, its chunk loaded: {n, name, files, bytes, allocated, count, first}
  function folderOf(n) {
    var parsed = decoded.folders[Math.floor(n / PER_CHUNK)];
    var i = n - parsed.first;
    return {n: n, name: parsed.names[i], files: parsed.files[i], bytes: parsed.bytes[i],
            allocated: parsed.allocated[i], count: parsed.count[i], first: parsed.firstChild[i]};
  }

  // The own files of folder n, its files chunk loaded; null when it has none.
  function ownFilesOf(n) {
    return decoded.files[Math.floor(n / PER_CHUNK)][n % PER_CHUNK] || null;
  }

  function ownerName(uid) {
    return Object.prototype.hasOwnProperty.call(ownerNames, uid) ? ownerNames[uid] : String(uid);
  }

  // Puts text on the clipboard: the Clipboard API where the page may use it, else a selected
  // text area (a page opened from disk in some browsers); done(copied).
  function copyText(text, done) {
    var fallback = function () {
      var area = document.body.appendChild(el('textarea'));
      area.value = text;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.opacity = '0';
      area.select();
      var copied = false;
      try { copied = document.execCommand('copy'); } catch (error) { copied = false; }
      area.remove();
      done(copied);
    };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).then(function () { done(true); }, fallback);
    } else {
      fallback();
    }
  }

  // A button that copies the exact escaped name or path (control bytes as \n or \377, a
  // backslash as \\), as the terminal shows it; its text is drawn by the style sheet so that
  // the cell's text stays the name.
  function copyButton(text, label) {
    var button = el('button', 'copy');
    button.type = 'button';
    button.setAttribute('data-label', L('copy'));
    button.setAttribute('data-copy', text);
    button.setAttribute('aria-label', label + ': ' + text);
    button.title = label + ': ' + text;
    button.addEventListener('click', function (event) {
      event.stopPropagation();
      copyText(text, function (copied) {
        button.setAttribute('data-copied', copied ? 'true' : 'false');
        button.classList.add(copied ? 'done' : 'failed');
        setTimeout(function () { button.classList.remove('done', 'failed'); }, 1500);
      });
    });
    return button;
  }

  // A path or name as text that may wrap after each '/', never inside a name unless it must.
  function setPath(node, text) {
    node.textContent = '';
    var parts = String(text).split('/');
    parts.forEach(function (part, i) {
      if (i > 0) {
        node.appendChild(document.createTextNode('/'));
        node.appendChild(document.createElement('wbr'));
      }
      if (part) node.appendChild(document.createTextNode(part));
    });
    node.title = text;
  }

  // Set by fileLists: shows the file tabs of the folder at path (share, path), or of the whole
  // run when share is null.
  var followFolder = function () {};

  function drillDown() {
    if (!folderData.roots.length) return;
    var band = section('folders', L('largest_folders'));
    var crumbs = add(band, el('div', 'crumbs'));
    var openPath = add(band, el('div', 'open-path'));
    var switcher = add(band, el('div', 'switch'));
    var notice = add(band, el('p', 'notice'));
    notice.hidden = true;
    notice.setAttribute('data-missing', '');
    var strip = add(band, el('div', 'strip'));
    var table = add(band, el('table', 'drill'));
    table.setAttribute('data-drill', '');
    var head = add(add(table, el('thead')), el('tr'));
    [[L('name'), null], [L('share_of_parent'), null], ['%', 'num'], [L('size'), 'num'],
     [L('files'), 'num']].forEach(function (cell) { add(head, el('th', cell[1], cell[0])); });
    var body = add(table, el('tbody'));
    var pager = add(band, el('div', 'more'));
    var filesBox = add(band, el('div', 'folder-files'));
    var measure = 'bytes';  // or 'allocated'
    var current = null;     // {folder, own, trail: [[number, name], ...], root}
    var roots = [];         // the share roots: {n, name, files, bytes, allocated, path}
    for (var r = 0; r + 6 <= folderData.roots.length; r += 6) {
      var fields = folderData.roots.slice(r, r + 6);
      roots.push({n: fields[0], name: fields[1], files: fields[2], bytes: fields[3],
                  allocated: fields[4], path: fields[5]});
    }

    [['bytes', L('apparent_size')], ['allocated', L('allocated_size')]].forEach(function (choice) {
      var button = add(switcher, el('button', choice[0] === measure ? 'on' : null, choice[1]));
      button.type = 'button';
      button.setAttribute('data-measure', choice[0]);
      button.addEventListener('click', function () {
        measure = choice[0];
        Array.prototype.forEach.call(switcher.children, function (b) { b.className = ''; });
        button.className = 'on';
        band.setAttribute('data-measure', measure);
        show(0);
      });
    });
    band.setAttribute('data-measure', measure);

    // The open folder's path as the terminal shows it: its share's path and the names below.
    function pathOf(state) {
      var names = state.trail.slice(1).map(function (step) { return step[1]; });
      return [state.root.path].concat(names).join('/');
    }

    // The entries of the open level's page: by bytes they are the run of children numbers as
    // stored; by allocated bytes every child is loaded and sorted once.
    var sortedBy = {folder: null, list: null};
    function entries(page) {
      if (!current) {
        var list = roots.slice();
        if (measure !== 'bytes') list.sort(function (a, b) {
          return b.allocated - a.allocated || b.bytes - a.bytes;
        });
        return {list: list.slice(page * CHILDREN_PAGE, (page + 1) * CHILDREN_PAGE),
                total: list.length};
      }
      var folder = current.folder, first = folder.first;
      if (measure === 'bytes') {
        var shown = [];
        var last = Math.min(folder.count, (page + 1) * CHILDREN_PAGE);
        for (var i = page * CHILDREN_PAGE; i < last; i++) shown.push(folderOf(first + i));
        return {list: shown, total: folder.count};
      }
      if (sortedBy.folder !== folder.n) {
        var all = [];
        for (var c = 0; c < folder.count; c++) all.push(folderOf(first + c));
        all.sort(function (a, b) { return b.allocated - a.allocated || b.bytes - a.bytes; });
        sortedBy = {folder: folder.n, list: all};
      }
      return {list: sortedBy.list.slice(page * CHILDREN_PAGE, (page + 1) * CHILDREN_PAGE),
              total: folder.count};
    }

    // The children a page shows must be loaded first: a run of them by bytes, all of them by
    // allocated bytes.
    function show(page) {
      if (!current) { draw(page); return; }
      var folder = current.folder;
      var from = measure === 'bytes' ? folder.first + page * CHILDREN_PAGE : folder.first;
      var count = measure === 'bytes' ?
          Math.max(0, Math.min(CHILDREN_PAGE, folder.count - page * CHILDREN_PAGE)) : folder.count;
      band.setAttribute('data-busy', 'true');
      loadRange('folders', from, count, function (failed) {
        if (failed) { missing(failed); return; }
        draw(page);
      });
    }

    function row(label, files, bytes, allocated, parentValue, largest, entry, className, shade) {
      var value = measure === 'bytes' ? bytes : allocated;
      var tr = add(body, el('tr', className));
      var name = add(tr, el('td', 'nm'));
      setPath(name, label);
      var bar = add(add(tr, el('td', 'share')), el('div', 'track'));
      var fill = add(bar, el('div', 'fill'));
      fill.style.width = (largest ? 100 * value / largest : 0) + '%';
      if (shade) fill.style.background = shade;
      var part = add(tr, el('td', 'num pct', percentText(value, parentValue)));
      part.title = L('share_of_parent');
      var size = add(tr, el('td', 'num size', bytesText(value)));
      size.setAttribute('data-value', value);
      size.title = L('apparent_size') + ' ' + bytesText(bytes) + ', ' + L('allocated_size') +
          ' ' + bytesText(allocated);
      var count = add(tr, el('td', 'num count', numberText(files)));
      count.setAttribute('data-value', files);
      tr.setAttribute('data-bytes', bytes);
      tr.setAttribute('data-files', files);
      tr.setAttribute('data-allocated', allocated);
      if (entry) {
        tr.setAttribute('data-folder', entry.n);
        tr.tabIndex = 0;
        tr.addEventListener('click', function () { open(entry.n, entry.name); });
        tr.addEventListener('keydown', function (event) {
          if (event.key === 'Enter') open(entry.n, entry.name);
        });
      }
    }

    function crumb(label, n, depth) {
      if (crumbs.firstChild) add(crumbs, el('span', 'sep', '\u203a'));
      var button = add(crumbs, el('button', null, label));
      button.type = 'button';
      button.title = label;
      button.addEventListener('click', function () {
        if (n === null) {
          current = null;
          followFolder(null);
          draw(0);
          return;
        }
        current.trail = current.trail.slice(0, depth);
        open(n, label);
      });
    }

    function drawCrumbs() {
      crumbs.textContent = '';
      crumb(L('all_shares'), null, 0);
      if (!current) return;
      current.trail.forEach(function (step, depth) { crumb(step[1], step[0], depth); });
    }

    // The open folder's whole path as the terminal shows it, with its copy button.
    function drawPath() {
      openPath.textContent = '';
      openPath.hidden = !current;
      if (!current) return;
      var path = pathOf(current);
      setPath(add(openPath, el('span', 'path')), path);
      add(openPath, copyButton(path, L('copy_path')));
    }

    function pagerButton(label, page) {
      var button = add(pager, el('button', null, label));
      button.type = 'button';
      button.setAttribute('data-page', page);
      button.addEventListener('click', function () { show(page); });
    }

    function draw(page) {
      notice.hidden = true;
      drawCrumbs();
      drawPath();
      strip.textContent = '';
      body.textContent = '';
      pager.textContent = '';
      var at = measure === 'bytes' ? 'bytes' : 'allocated';
      var pages = 1, shown = entries(0);
      pages = Math.max(1, Math.ceil(shown.total / CHILDREN_PAGE));
      page = Math.min(Math.max(page, 0), pages - 1);
      if (page > 0) shown = entries(page);
      var list = shown.list, total = shown.total;
      var folder = current ? current.folder : null;
      var own = current ? current.own : null;
      var parentValue = folder ? folder[at] :
          roots.reduce(function (s, e) { return s + e[at]; }, 0);
      var ownValue = own ? own[at] : 0;
      var top = page === 0 ? list : entries(0).list;
      var largest = Math.max(ownValue, top.length ? top[0][at] : 0);
      top.slice(0, 24).forEach(function (entry, i) {
        var part = add(strip, el('div'));
        part.style.width = (parentValue ? 100 * entry[at] / parentValue : 0) + '%';
        part.style.background = color(i);
        part.title = entry.name + ': ' + bytesText(entry[at]) + ' (' +
            percentText(entry[at], parentValue) + ')';
      });
      var first = page * CHILDREN_PAGE;
      list.forEach(function (entry, i) {
        row(entry.name, entry.files, entry.bytes, entry.allocated, parentValue, largest, entry,
            'folder-row', color(first + i));
      });
      if (own && page === pages - 1)
        row(L('files_here'), own.files, own.bytes, own.allocated, parentValue, largest, null,
            'rest-row', '#9aa5b5');
      if (pages > 1) {
        add(pager, el('span', 'count', numberText(first + 1) + '\u2013' +
                      numberText(first + list.length) + ' ' + L('of_rows') + ' ' +
                      numberText(total) + ' ' + L('folders') + ' '));
        if (page > 0) pagerButton(L('previous_page'), page - 1);
        if (page + 1 < pages) pagerButton(L('next_page'), page + 1);
      }
      drawFiles();
      band.setAttribute('data-open', folder ? folder.n : -1);
      band.setAttribute('data-page', page);
      band.removeAttribute('data-busy');
    }

    function drawFiles() {
      filesBox.textContent = '';
      if (!current) return;
      var own = current.own, files = own ? own.list : [];
      var title = L('largest_files_here') + ' (' + numberText(files.length) + ' ' + L('of_rows') +
          ' ' + numberText(own ? own.files : 0) + ')';
      add(filesBox, el('h3', null, title));
      if (!files.length) return;
      var folderPath = pathOf(current);
      var name = textColumn('name', L('name'), 0, 'path');
      name.copy = function (file) { return folderPath + '/' + file[0]; };
      new DataTable(filesBox, 'folder-files', [
        name, bytesColumn('size', L('size'), 1),
        bytesColumn('allocated', L('allocated_size'), 2),
        {key: 'owner', label: L('owner'), type: 'text',
         value: function (file) { return ownerName(file[3]); },
         text: function (file) { return ownerName(file[3]); }},
        dateColumn('modified', L('modified'), 4)
      ], files, [measure === 'bytes' ? 1 : 2, true]);
    }

    // failed: [kind, chunk, parsed]: parsed null when the file is not beside the page, false
    // when this browser cannot read it.
    function missing(failed) {
      notice.hidden = false;
      notice.textContent = (failed[2] === false ? L('folder_data_unreadable') :
                                                  L('folder_data_missing')) +
          ' (' + chunkFile(failed[0], failed[1]) + ')';
      band.removeAttribute('data-busy');
    }

    // Opens folder n below the open one (a crumb cuts the trail first); name is its crumb.
    function open(n, name) {
      band.setAttribute('data-busy', 'true');
      loadRange('folders', n, 1, function (failed) {
        if (failed) { missing(failed); return; }
        var folder = folderOf(n);
        loadRange('files', n, 1, function (failedFiles) {
          if (failedFiles) { missing(failedFiles); return; }
          var trail = current ? current.trail.slice() : [];
          trail.push([n, name]);
          var root = roots.filter(function (entry) { return entry.n === trail[0][0]; })[0];
          current = {folder: folder, own: ownFilesOf(n), trail: trail, root: root || roots[0]};
          sortedBy = {folder: null, list: null};
          followFolder(current.root.name, pathOf(current));
          show(0);
        });
      });
    }

    if (roots.length === 1) {
      open(roots[0].n, roots[0].name);
    } else {
      draw(0);
      // The first share's chunk ahead of its click, which also tells at once when the data
      // files are not beside the page.
      band.setAttribute('data-busy', 'true');
      loadRange('folders', roots[0].n, 1, function (failed) {
        if (failed) missing(failed); else band.removeAttribute('data-busy');
      });
    }
  }

  // ---- file lists ----
  // The run keeps its 200 largest, smallest, newest, oldest and unaccessed files of all shares.
  // While a folder is open the tabs list those of them that lie below it: for each list they are
  // that folder's first files in the list's order, as far as the run's list reaches; the side
  // table holds only each folder's own largest files, which the drill-down lists.
  function fileLists() {
    var kinds = [['largest', L('largest_files')], ['smallest', L('smallest_files')],
                 ['newest', L('newest_files')], ['oldest', L('oldest_files')],
                 ['untouched', L('untouched_files')]];
    kinds = kinds.filter(function (kind) { return lists[kind[0]]; });
    if (!kinds.length) return;
    var band = section('files', L('files'));
    var scope = add(band, el('p', 'note scope'));
    var tabs = add(band, el('div', 'tabs'));
    var panes = {}, buttons = {}, open = kinds[0][0];
    var folder = null;  // {share, path} of the open folder, null for the whole run
    var columns = [textColumn('share', L('share'), 0), textColumn('path', L('path'), 1, 'path'),
                   bytesColumn('size', L('size'), 2), dateColumn('modified', L('modified'), 3),
                   dateColumn('accessed', L('accessed'), 4)];
    var sortAt = {largest: [2, true], smallest: [2, false], newest: [3, true],
                  oldest: [3, false], untouched: [4, false]};

    function rowsOf(kind) {
      var rows = lists[kind];
      if (!folder) return rows;
      var prefix = folder.path + '/';
      return rows.filter(function (row) {
        return row[0] === folder.share && (row[1] === folder.path || row[1].indexOf(prefix) === 0);
      });
    }

    function build(kind) {
      var pane = panes[kind];
      if (pane.firstChild) return;
      new DataTable(pane, kind, columns, rowsOf(kind), sortAt[kind]);
    }

    function label() {
      kinds.forEach(function (kind) {
        buttons[kind[0]].textContent = kind[1] + ' (' + numberText(rowsOf(kind[0]).length) + ')';
      });
      scope.textContent = folder ? L('files_below') + ' ' + folder.path + ' (' +
          L('files_below_detail').replace('%d', numberText(lists.largest ? lists.largest.length :
                                                          200)) + ')' : L('files_of_run');
      band.setAttribute('data-scope', folder ? folder.path : '');
    }

    kinds.forEach(function (kind) {
      var pane = add(band, el('div'));
      pane.setAttribute('data-list', kind[0]);
      pane.hidden = kind[0] !== open;
      panes[kind[0]] = pane;
      var button = add(tabs, el('button', kind[0] === open ? 'on' : null));
      button.type = 'button';
      button.setAttribute('data-tab', kind[0]);
      buttons[kind[0]] = button;
      button.addEventListener('click', function () {
        Array.prototype.forEach.call(tabs.children, function (b) { b.className = ''; });
        button.className = 'on';
        open = kind[0];
        Object.keys(panes).forEach(function (name) { panes[name].hidden = name !== open; });
        build(open);
      });
    });
    label();
    build(open);

    // Called as a folder opens: the tabs are drawn again just after the drill-down's rows, so
    // that a click shows those first.
    var redraw = null;
    followFolder = function (share, path) {
      folder = share === null ? null : {share: share, path: path};
      clearTimeout(redraw);
      redraw = setTimeout(function () {
        Object.keys(panes).forEach(function (name) { panes[name].textContent = ''; });
        label();
        build(open);
        band.removeAttribute('data-busy');
      }, 0);
      band.setAttribute('data-busy', 'true');
    };
  }

  // ---- owners and types ----
  function ownerTable() {
    if (!owners.length) return;
    var band = section('owners', L('usage_by_owner'));
    var total = totalBytes || sum(owners, 4);
    new DataTable(band, 'owners', [
      textColumn('owner', L('owner'), 0), numberColumn('uid', 'uid', 1),
      textColumn('share', L('share'), 2), numberColumn('files', L('files'), 3),
      bytesColumn('bytes', L('size'), 4),
      {key: 'part', label: L('share_of_total'), type: 'pct',
       value: function (row) { return total ? row[4] / total : 0; },
       text: function (row) { return percentText(row[4], total); }}
    ], owners, [4, true]);
  }

  function typeTable() {
    if (!types.length) return;
    var band = section('types', L('usage_by_type') + ' / ' + L('usage_by_extension'));
    new DataTable(band, 'types', [
      {key: 'type', label: L('file_type'), type: 'text',
       value: function (row) { return categoryLabel(row[0]); },
       text: function (row) { return categoryLabel(row[0]); }},
      {key: 'extension', label: L('extension'), type: 'text',
       value: function (row) { return row[1] === null ? '' : row[1]; },
       text: function (row) {
         return row[1] === null ? L('all_extensions') : row[1] === '' ? L('no_extension') : '.' + row[1];
       }},
      textColumn('share', L('share'), 2), numberColumn('files', L('files'), 3),
      bytesColumn('bytes', L('size'), 4)
    ], types, [4, true]);
  }

  // ---- duplicates ----
  function duplicateTable() {
    if (!run.duplicatesSearched) return;
    var band = section('duplicates', run.fullComparison ? L('duplicates') :
                                                          L('probable_duplicates'));
    var line = add(band, el('p', 'note'));
    line.textContent = numberText(duplicates.length) + ' ' + L('duplicate_groups') + ', ' +
        numberText(duplicateFiles) + ' ' + L('duplicate_files') + ', ' + bytesText(reclaimable) +
        ' ' + L('reclaimable');
    if (!duplicates.length) return;
    // One row per file: group, copies, wasted by the group, share, path, size, modified. The
    // groups are numbered 1, 2, 3... in the order of the space they waste.
    var wastedBy = function (group) { return group[0] * (group[1].length - 1); };
    var ranked = duplicates.map(function (group, i) { return i; }).sort(function (a, b) {
      return wastedBy(duplicates[b]) - wastedBy(duplicates[a]) || a - b;
    });
    var rows = [];
    ranked.map(function (i) { return duplicates[i]; }).forEach(function (group, g) {
      group[1].forEach(function (file) {
        rows.push([g + 1, group[1].length, group[0] * (group[1].length - 1), file[0], file[1],
                   group[0], file[2]]);
      });
    });
    var table = new DataTable(band, 'duplicates', [
      numberColumn('group', L('group'), 0), numberColumn('copies', L('copies'), 1),
      bytesColumn('wasted', L('wasted'), 2), textColumn('share', L('share'), 3),
      textColumn('path', L('path'), 4, 'path'), bytesColumn('size', L('size'), 5),
      dateColumn('modified', L('modified'), 6)
    ], rows, null);
    table.groupKey = function (row) { return row[0]; };
    table.sortBy(2, true);
  }

  // ---- volume history ----
  // history: [[volume, days or null, [[time, used, free, percent], ...] newest first], ...]
  function history() {
    var volumes = D.history;
    if (!volumes) return;
    var band = section('history', L('volume_history'));
    if (!volumes.length) {
      add(band, el('p', 'note', L('no_history')));
      return;
    }
    if (!hasCharts) add(band, el('p', 'notice', L('charts_missing')));
    var grid = add(band, el('div', 'grid2'));
    volumes.forEach(function (volume) {
      var box = add(grid, el('div'));
      box.setAttribute('data-volume', volume[0]);
      add(box, el('h3', null, L('volume') + ' ' + volume[0]));
      var samples = volume[2].slice().reverse();
      var latest = samples[samples.length - 1];
      var forecast = add(box, el('p', 'forecast'));
      if (volume[1] === null) {
        forecast.textContent = L('no_forecast');
      } else {
        forecast.appendChild(document.createTextNode(L('days_until_full') + ': '));
        add(forecast, el('strong', null, numberText(volume[1])));
        forecast.setAttribute('data-days', volume[1]);
      }
      if (latest) {
        add(box, el('p', 'note', L('used') + ': ' + bytesText(latest[1]) + ', ' + L('free') +
                    ': ' + bytesText(latest[2]) + ' (' + dateText(latest[0]) + ')'));
      }
      if (!samples.length) return;
      if (!hasCharts) {
        bars(box, samples.slice(-12).map(function (s) {
          return {label: dayText(s[0]), value: s[1]};
        }), bytesText);
        return;
      }
      var span = samples[samples.length - 1][0] - samples[0][0];
      var tick = span < 3 * 86400 ? dateText : dayText;
      var canvas = add(add(box, el('div', 'chart-box')), el('canvas'));
      canvas.setAttribute('role', 'img');
      canvas.setAttribute('aria-label', L('volume_history') + ' ' + volume[0]);
      new window.Chart(canvas, {
        type: 'line',
        data: {datasets: [
          {label: L('used'), borderColor: color(0), backgroundColor: 'rgba(59,118,225,.15)',
           fill: true, pointRadius: 2,
           data: samples.map(function (s) { return {x: s[0], y: s[1]}; })},
          {label: L('free'), borderColor: color(2), pointRadius: 0, borderDash: [4, 3],
           data: samples.map(function (s) { return {x: s[0], y: s[2]}; })}]},
        options: {
          responsive: true, maintainAspectRatio: false, animation: false,
          scales: {x: {type: 'linear', ticks: {callback: function (v) { return tick(v); },
                                               maxTicksLimit: 6}},
                   y: {beginAtZero: true,
                       ticks: {stepSize: binaryStep(samples.reduce(function (m, s) {
                                 return Math.max(m, s[1], s[2]);
                               }, 0)),
                               callback: function (v) { return roundBytesText(v); }}}},
          plugins: {tooltip: {callbacks: {
            title: function (items) { return dateText(items[0].raw.x); },
            label: function (c) { return ' ' + c.dataset.label + ': ' + bytesText(c.raw.y); }}}}
        }
      });
    });
  }

  // ---- growth across the runs exported to the fleet ----
  // fleet: {shares: [[name, first run, last run, first bytes, last bytes], ...], owners, error}
  function growthTable(parent, name, label, rows) {
    if (!rows.length) return;
    add(parent, el('h3', null, label));
    new DataTable(parent, name, [
      textColumn('name', label, 0), dateColumn('first', L('first_run'), 1),
      dateColumn('last', L('last_run'), 2), bytesColumn('then', L('first_size'), 3),
      bytesColumn('now', L('last_size'), 4),
      {key: 'growth', label: L('growth'), type: 'bytes',
       value: function (row) { return row[4] - row[3]; },
       text: function (row) {
         var change = row[4] - row[3];
         return (change < 0 ? '-' : '+') + bytesText(Math.abs(change));
       }}
    ], rows, [5, true]);
  }

  // ---- changes since the profile's previous run ----
  // since: {run, shares: [[name, change, files then, files now, bytes then, bytes now], ...],
  // folders, owners, types}
  function signed(change, text) { return (change < 0 ? '-' : '+') + text(Math.abs(change)); }

  function changeTable(parent, name, label, rows) {
    if (!rows.length) return;
    add(parent, el('h3', null, label));
    new DataTable(parent, name, [
      textColumn('name', label, 0, name === 'since-folders' ? 'path' : undefined),
      {key: 'change', label: L('change'), type: 'text',
       value: function (row) { return L(row[1]); }, text: function (row) { return L(row[1]); }},
      {key: 'files', label: L('files_change'), type: 'num',
       value: function (row) { return row[3] - row[2]; },
       text: function (row) { return signed(row[3] - row[2], numberText); }},
      {key: 'bytes', label: L('bytes_change'), type: 'bytes',
       value: function (row) { return row[5] - row[4]; },
       text: function (row) { return signed(row[5] - row[4], bytesText); }},
      bytesColumn('then', L('size_then'), 4), bytesColumn('now', L('last_size'), 5)
    ], rows, null);
  }

  function sinceLastRun() {
    var since = D.since;
    if (!since) return;
    var band = section('since', L('since_last_run'));
    add(band, el('p', 'note', L('since_run') + ' ' + since.run));
    if (!since.shares.length && !since.folders.length && !since.owners.length &&
        !since.types.length) {
      add(band, el('p', 'note', L('nothing_changed')));
      return;
    }
    changeTable(band, 'since-shares', L('shares'), since.shares);
    changeTable(band, 'since-folders', L('largest_folders'), since.folders);
    changeTable(band, 'since-owners', L('owner'), since.owners);
    changeTable(band, 'since-types', L('file_type'), since.types);
  }

  function fleet() {
    var growth = D.fleet;
    if (!growth) return;
    var band = section('fleet', L('fleet_growth'));
    if (growth.error) {
      add(band, el('p', 'notice', L('fleet_unavailable') + ' ' + growth.error));
      return;
    }
    if (!growth.shares.length && !growth.owners.length) {
      add(band, el('p', 'note', L('fleet_no_runs')));
      return;
    }
    growthTable(band, 'fleet-shares', L('shares'), growth.shares);
    growthTable(band, 'fleet-owners', L('owner'), growth.owners);
  }

  // ---- downloads ----
  function downloads() {
    var csv = D.csv || [];
    if (!csv.length) return;
    var band = section('downloads', L('csv_downloads'));
    var box = add(band, el('div', 'downloads'));
    csv.forEach(function (entry) {
      var link = add(box, el('a', null, L(entry[0]) + ' (CSV)'));
      link.href = entry[1];
      link.setAttribute('download', '');
    });
  }

  function build() {
    header();
    summary();
    charts();
    fileLists();
    drillDown();
    ownerTable();
    typeTable();
    duplicateTable();
    history();
    sinceLastRun();
    fleet();
    downloads();
    navigation();
    document.body.setAttribute('data-ready', 'true');
  }

  build();
})();
