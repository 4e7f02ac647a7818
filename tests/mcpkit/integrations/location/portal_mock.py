'''The desktop portal's Location interface for tests: Start answers as the parameters say.

Parameters (JSON):
  response: the Response code every Start gets (0 allowed, 1 the user refused, 2 the desktop did)
  fix: {"latitude", "longitude", "accuracy"} announced after an allowed Start
The property "Accuracies" lists the accuracy of every session made.
'''

import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Location'
SYSTEM_BUS = False
REQUEST_IFACE = 'org.freedesktop.portal.Request'


def load(mock, parameters):
    def create(options):
        accuracies = list(mock.Get(MAIN_IFACE, 'Accuracies'))
        mock.Set(MAIN_IFACE, 'Accuracies',
                 dbus.Array(accuracies + [dbus.UInt32(options.get('accuracy', 0))],
                            signature='u'))
        return dbus.ObjectPath(MAIN_OBJ + '/request/made')

    def start(session, options):
        # The request's path is the session's with "request" and the handle token.
        sender = str(session).split('/')[-2]
        path = f'{MAIN_OBJ}/request/{sender}/{options["handle_token"]}'
        mock.AddObject(path, REQUEST_IFACE, {}, [])
        response = int(parameters.get('response', 0))
        import dbusmock.mockobject
        request = dbusmock.mockobject.objects[path]
        request.EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}',
                           [dbus.UInt32(response), dbus.Dictionary({}, signature='sv')])
        fix = parameters.get('fix')
        if response == 0 and fix:
            mock.EmitSignal(MAIN_IFACE, 'LocationUpdated', 'oa{sv}', [
                session,
                dbus.Dictionary({
                    'Latitude': dbus.Double(fix['latitude']),
                    'Longitude': dbus.Double(fix['longitude']),
                    'Accuracy': dbus.Double(fix['accuracy']),
                }, signature='sv'),
            ])
        return dbus.ObjectPath(path)

    mock.portal_create = create
    mock.portal_start = start
    mock.AddProperties(MAIN_IFACE, {
        'version': dbus.UInt32(1),
        'Accuracies': dbus.Array([], signature='u'),
    })
    mock.AddMethods(MAIN_IFACE, [
        ('CreateSession', 'a{sv}', 'o', 'ret = self.portal_create(args[0])'),
        ('Start', 'osa{sv}', 'o', 'ret = self.portal_start(args[0], args[2])'),
    ])
