import { bootWindow } from '../lib/boot';
import { LivePanel } from './panel/LivePanel';
import '../styles/notetakerPanel.css';
import './panel/panel.css';

void bootWindow(() => <LivePanel />, { followTheme: true });
